// Which file an asset request names, and whether it may be served: the request path is the token
// followed by the segments of an absolute path, each the percent-encoded UTF-8 of its page text
// (path_encoding.h), and only regular files whose real location lies below the served folder are
// given out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "file_descriptor.h"
#include "result.h"

namespace framework {

struct AssetFile {
  UniqueFd fd;
  uint64_t size = 0;
  std::string content_type;
};

// The HTTP status of a refused request: 400 for a path that cannot be read, 403 for a file outside
// the served folder, 404 for a wrong token or a file that is not there (or is no regular file).
using AssetRefusal = int;

// `request_path` is the URL path as sent ("/TOKEN/home/me/...", still percent-encoded).
Result<AssetFile, AssetRefusal> open_asset(std::string_view request_path, std::string_view token,
                                           const std::filesystem::path& served_root);

// The content type told for a file name ("audio/wav" for ".wav" and so on).
std::string asset_content_type(const std::filesystem::path& path);

}  // namespace framework
