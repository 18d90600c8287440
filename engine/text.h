// Text shown to the user must be valid UTF-8: invalid sequences become U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

std::string to_valid_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }
