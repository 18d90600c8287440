// Native paths (bytes) as the page gets them: page text (path_encoding.h), so that a name that is not
// UTF-8 comes back from the page as the same bytes.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework {

// A JSON array of the paths' page texts, in order.
nlohmann::json page_path_list(const std::vector<std::string>& native_paths);

}  // namespace framework
