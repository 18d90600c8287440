// Creating a folder with every missing folder above it.
#pragma once

#include <filesystem>
#include <string>

#include "result.h"

// Creates `folder` and the folders above it that are missing; an existing folder (or a link to one) is
// no error. A failure is the error of the mkdir that failed, as the system reports it: a regular file
// in the folder's place gives "File exists (os error 17)", one above it "Not a directory (os error 20)".
Result<void, std::string> create_folders(const std::filesystem::path& folder);
