// Reading a file that comes from outside the program (settings, telemetry files, another program's
// configuration, an export source) without ever waiting on it: a named pipe, a device or a socket at
// the path is refused instead of opened for reading, so no read can block or run on for ever.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "file_descriptor.h"
#include "result.h"

// The cause given for a path that names something other than a regular file or a folder.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// The files read whole are small (settings, telemetry files, another program's configuration); a larger
// one is refused with kFileTooLarge rather than held in memory.
inline constexpr size_t kMaxWholeFileBytes = size_t{64} << 20;
inline constexpr std::string_view kFileTooLarge = "larger than 64 MiB";

// `path` opened for reading when it is a regular file (symbolic links followed). A folder gives the
// system's "Is a directory" text, any other kind of file kNotARegularFile, a failed open the system's
// text ("No such file or directory (os error 2)").
Result<UniqueFd, std::string> open_regular_file(const std::filesystem::path& path);

// The whole content of the regular file at `path`, or the error text of open_regular_file, of a failed
// read, or kFileTooLarge when it holds more than kMaxWholeFileBytes (also when it grows past them while
// it is read).
Result<std::string, std::string> read_regular_file(const std::filesystem::path& path);
