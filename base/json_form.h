// JSON text as the program writes and reads it: compact results and payloads, the pretty file form, and
// the descriptions of unexpected values that reading errors carry. A byte that is not UTF-8 is written
// as U+FFFD instead of failing; paths are made page text first (path_encoding.h), which loses nothing.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Compact: no white space, keys in the object's order, non-ASCII as UTF-8.
std::string compact_json(const nlohmann::ordered_json& value);
// The same for a value whose objects keep their keys sorted. A template, so that a braced list always
// makes an ordered_json.
template <std::same_as<nlohmann::json> Json>
std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
// `text` as a JSON string: quotation mark, backslash and control characters escaped.
std::string json_string(std::string_view text);
// Two-space indent, ": " after keys, line feeds only, no line feed at the end.
std::string pretty_json(const nlohmann::ordered_json& value);

// An optional value as JSON: absent is null.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A JSON array of `items`, each written by `to_json`.
template <class Items, class ToJson>
nlohmann::ordered_json json_array(const Items& items, ToJson to_json) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& item : items) array.push_back(to_json(item));
  return array;
}

// How a reading error names the value it found: "null", "boolean `true`", "integer `-1`",
// "floating point `2.5`", "string \"abc\"", "sequence" or "map".
std::string describe_json_value(const nlohmann::json& value);
// "invalid type: {found}, expected {expected}".
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}".
std::string invalid_value_text(const nlohmann::json& found, std::string_view expected);
