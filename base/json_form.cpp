/*
 * Writes values as text through nlohmann's dump and builds the messages for unexpected values.
 * Both message functions name the found value through describe_json_value, which takes scalars
 * from compact_json and gives containers as a bare word. The replacing error handler keeps broken
 * UTF-8 in a value from making dump throw.
 */
#include "json_form.h"

namespace {

constexpr auto kReplaceInvalidUtf8 = nlohmann::ordered_json::error_handler_t::replace;

}  // namespace

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, kReplaceInvalidUtf8);
}

// A plain json argument selects the header's template, an exact match, over the conversion to
// ordered_json.
std::string json_string(std::string_view text) { return compact_json(nlohmann::json(std::string(text))); }

std::string pretty_json(const nlohmann::ordered_json& value) { return value.dump(2, ' ', false, kReplaceInvalidUtf8); }

std::string describe_json_value(const nlohmann::json& value) {
  // Only a scalar is written out: writing a container would walk all of it, once per level.
  const auto text = [&] { return compact_json(value); };
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + text() + "`";
    // The parser stores 5 as unsigned and -1 as signed.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + text() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + text() + "`";
    case nlohmann::json::value_t::string:
      // No backticks: the JSON text brings its own quotation marks.
      return "string " + text();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value_text(const nlohmann::json& found, std::string_view expected) {
  return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}
