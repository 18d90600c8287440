// JSON text as the framework sends it: compact, with bytes that are no UTF-8 replaced by U+FFFD
// instead of failing. Paths are made page text first (page_paths.h), which loses nothing.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace framework {

inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace framework
