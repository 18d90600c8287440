// The install identifier kept in "telemetry-id": a random tag that groups the events of one installation.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

inline constexpr size_t INSTALL_ID_MIN_LEN = 16;
inline constexpr const char* kInstallIdFileName = "telemetry-id";

// The identifier that the content of "telemetry-id" stands for: the UTF-8 text without surrounding white
// space, at least INSTALL_ID_MIN_LEN ASCII hexadecimal digits of either case, in lower case. Nothing when
// the content is not accepted.
std::optional<std::string> accept_install_id(std::string_view content);

// 32 lower-case hexadecimal digits made from 16 bytes of the system's secure random source; nothing when
// the source fails.
std::optional<std::string> new_install_id();

// The identifier of this installation: the accepted content of `data_dir`/"telemetry-id" (the file left as
// it is), or else a new one, written over the file after creating `data_dir` (write errors are ignored).
// Nothing only when the random source fails, and then no file is touched.
std::optional<std::string> load_install_id(const std::filesystem::path& data_dir);
