// Whole-file reads and writes for the telemetry tests, through the program's own reader and writer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "file_read.h"
#include "replacing_file.h"

inline std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto content = read_regular_file(path);
  if (!content) return std::nullopt;
  return std::move(content).value();
}

inline bool write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  return replace_file(path, bytes).ok();
}
