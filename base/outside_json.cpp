/*
 * Parses JSON under a depth limit, with two helpers for reading records. without_unread_overflows
 * works on the raw text, so it has to run before the parse that would refuse the number.
 * RepeatedKeys supplies a callback that gathers keys during the parse, so its answer is complete
 * only afterwards. The depth check wraps such a callback and comes before it.
 */
#include "outside_json.h"

#include <algorithm>

namespace {

using Event = nlohmann::json::parse_event_t;

// The index just after the string that starts with the quotation mark at `start` (the end of the text
// when it is not closed).
size_t string_end(std::string_view text, size_t start) {
  size_t i = start + 1;
  while (i < text.size()) {
    // An escape takes two characters, so an escaped quotation mark does not end the string.
    if (text[i] == '\\')
      i += 2;
    else if (text[i] == '"')
      return i + 1;
    else
      ++i;
  }
  // Not `i`, which a backslash at the very end pushes one past the text.
  return text.size();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < token.size() && is_digit(token[i])) ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  // After a leading 0 no more digits are taken, so "01" fails at the final length check.
  if (i < token.size() && token[i] == '0')
    ++i;
  else if (!digits())
    return false;
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// A valid number token that the parser would refuse as out of range.
bool overflows_double(std::string_view token) {
  // Only an exponent or more than 308 digits can reach beyond 1.8e308.
  const bool may_overflow = token.find_first_of("eE") != std::string_view::npos || token.size() > 308;
  // The token has already passed the grammar, so a refusal here can only be about range. With
  // exceptions off the parser reports it as a discarded value.
  return may_overflow && nlohmann::json::parse(token, nullptr, false).is_discarded();
}

bool is_read_key(std::string_view key_token, std::span<const std::string_view> read_keys) {
  const auto key = nlohmann::json::parse(key_token, nullptr, false);
  if (!key.is_string()) return false;
  const auto& text = key.get_ref<const std::string&>();
  return std::find(read_keys.begin(), read_keys.end(), text) != read_keys.end();
}

}  // namespace

// The outermost value opens at depth 0, so the 512th level opens at 511 and passes, and one
// opening at 512 is refused.
bool opens_too_deep(int depth, nlohmann::json::parse_event_t event) {
  // The callback's depth counts the levels around the value that opens.
  return (event == Event::object_start || event == Event::array_start) && depth >= kMaxJsonDepth;
}

Result<nlohmann::json, std::string> parse_outside_json(std::string_view text,
                                                       const nlohmann::json::parser_callback_t& callback) {
  bool too_deep = false;
  const nlohmann::json::parser_callback_t bounded = [&](int depth, Event event, nlohmann::json& value) {
    if (too_deep) return false;
    if (opens_too_deep(depth, event)) {
      too_deep = true;
      return false;
    }
    return !callback || callback(depth, event, value);
  };
  auto value = nlohmann::json::parse(text, bounded, false);
  // Must be tested on its own: values dropped by a callback are no parse error, so a valid but too
  // deep text would not come out as discarded.
  if (too_deep) return fail(std::string(kJsonTooDeep));
  if (value.is_discarded()) return fail(std::string(kNotJson));
  return value;
}

// One pass that tracks only depth and the current top-level member. With "b" as the only read key,
// {"a":[1e400],"b":1e400} becomes {"a":[0],"b":1e400}: "a" sets `unread`, which holds through the
// array until the comma at depth 1 clears it.
std::string without_unread_overflows(std::string_view text, std::span<const std::string_view> read_keys) {
  std::string result;
  size_t copied = 0;  // bytes of `text` already in `result`
  int depth = 0;
  bool top_is_object = false;
  bool expect_key = false;  // the next string at depth 1 is a member's key
  bool unread = false;      // inside the value of a member that the record does not read
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const size_t end = string_end(text, i);
      if (depth == 1 && top_is_object && expect_key) {
        unread = !is_read_key(text.substr(i, end - i), read_keys);
        expect_key = false;
      }
      i = end;
    } else if (c == '{' || c == '[') {
      if (depth == 0) top_is_object = c == '{';
      if (++depth == 1) {
        expect_key = top_is_object;
        unread = false;
      }
      ++i;
    } else if (c == '}' || c == ']') {
      // A stray closing bracket must not take the depth below zero.
      if (depth > 0) --depth;
      ++i;
    } else if (c == ',') {
      if (depth == 1 && top_is_object) {
        expect_key = true;
        unread = false;
      }
      ++i;
    } else if (c == '-' || is_digit(c)) {
      size_t end = i;
      while (end < text.size() && is_number_char(text[end])) ++end;
      const std::string_view token = text.substr(i, end - i);
      // A malformed token such as "1e" stays, so that the parser still refuses the text.
      if (unread && depth >= 1 && is_json_number(token) && overflows_double(token)) {
        result.append(text.substr(copied, i - copied));
        result += '0';
        copied = end;
      }
      i = end;
    } else {
      ++i;
    }
  }
  // A replaced number always follows a key, so zero here means that nothing was replaced.
  if (copied == 0) return std::string(text);
  result.append(text.substr(copied));
  return result;
}

bool RepeatedKeys::note(const std::string& key) {
  // Keys that are not watched count as new each time and are not stored.
  if (watched_ && std::find(watched_->begin(), watched_->end(), key) == watched_->end()) return true;
  if (seen_.insert(key).second) return true;
  if (!first_repeated_) first_repeated_ = key;
  return false;
}

nlohmann::json::parser_callback_t RepeatedKeys::callback() {
  return [this](int depth, Event event, nlohmann::json& parsed) {
    // Keys of the top-level object arrive at depth 1, those of nested objects deeper. The answer
    // stays true, so a repeated key is recorded without dropping its value.
    if (event == Event::key && depth == 1) (void)note(parsed.get_ref<const std::string&>());
    return true;
  };
}
