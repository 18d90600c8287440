// Opening files and copying between open files. Every error is the operating system's text ("No such
// file or directory (os error 2)").
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "file_descriptor.h"
#include "result.h"

// open(2) with O_CLOEXEC added.
Result<UniqueFd, std::string> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Waits until the file's data is on the disk.
Result<void, std::string> sync_to_disk(int fd);

// Copies the rest of `from` into `to`.
Result<void, std::string> copy_contents(int from, int to);
