// The URL path of a file on the asset server as the page builds it (convertFileSrc): the token, then
// each segment of the path's page text, percent-encoded as encodeURIComponent does.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "path_encoding.h"

namespace framework {

inline std::string asset_url_path(std::string_view token, const std::filesystem::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kPlainMarks = "-_.!~*'()";
  std::string url = "/" + std::string(token);
  const std::string text = path_to_page_text(file);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) url += '/';
    for (size_t i = start; i < end; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         kPlainMarks.find(static_cast<char>(c)) != std::string_view::npos;
      if (plain) {
        url += static_cast<char>(c);
      } else {
        url += '%';
        url += kHex[c >> 4];
        url += kHex[c & 15];
      }
    }
    start = end + 1;
  }
  return url;
}

}  // namespace framework
