/*
 * Leaves the escaping to nlohmann::json, whose `replace` handler keeps invalid UTF-8 from
 * throwing.
 */
#include "json_text.h"

#include <nlohmann/json.hpp>

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
