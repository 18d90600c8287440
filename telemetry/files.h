// Small file helpers for the telemetry files. Failures are reported as values and never thrown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The whole content of a regular file; nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// A file created, or emptied when it exists, for writing from the start. Closed with the object.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Writes all of `bytes`; false when a write fails.
  bool write_all(std::string_view bytes);

 private:
  int fd_ = -1;
};

// Replaces the content of `path` with `bytes`; false on any failure.
bool write_whole_file(const std::filesystem::path& path, std::string_view bytes);
