// Whole files: reading one, and replacing one so that a reader sees either the old content or the new,
// never a part of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

// The file's bytes, or the file-system error's text.
Result<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk and renames it over the
// target. On failure the target is left as it was, no temporary file stays behind, and the error is the
// file-system error's text. A target that is a symbolic link is replaced where the link points; a target
// that this process may not write is refused, as a plain write would refuse it.
Result<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
