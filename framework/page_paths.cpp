/*
 * Encodes each native path for the page; an empty vector gives an empty array, not null.
 */
#include "page_paths.h"

#include "path_encoding.h"

namespace framework {

nlohmann::json page_path_list(const std::vector<std::string>& native_paths) {
  auto list = nlohmann::json::array();
  for (const auto& path : native_paths) list.push_back(encode_path_bytes(path));
  return list;
}

}  // namespace framework
