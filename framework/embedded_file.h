// A file compiled into the executable (the page and its script and style sheet), served on app://.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace framework {

struct EmbeddedFile {
  std::string_view path;  // below the page root, without a leading "/": "index.html"
  std::string_view content_type;
  std::span<const unsigned char> bytes;
};

inline const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const auto& file : files)
    if (file.path == path) return &file;
  return nullptr;
}

}  // namespace framework
