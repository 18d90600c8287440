// JSON that comes from outside the program: files (settings, queue lines, Claude Desktop's
// configuration), the update manifest and the page's command messages. The parser itself walks any
// depth without recursion, but writing, copying and comparing a value recurse once per level, so no
// value nested deeper than kMaxJsonDepth is ever built.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

// Levels of arrays and objects that JSON from outside may have, the outermost one included.
inline constexpr int kMaxJsonDepth = 512;
// The fault of a text nested deeper than that.
inline constexpr std::string_view kJsonTooDeep = "JSON nested deeper than 512 levels";
inline constexpr std::string_view kNotJson = "the text is not valid JSON";

// No JSON text that the program reads may begin with a byte-order mark, which the parser would skip.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::string_view kBeginsWithByteOrderMark = "the text begins with a byte-order mark";
inline bool begins_with_byte_order_mark(std::string_view text) { return text.starts_with(kByteOrderMark); }

// True when a parser callback's event opens an array or object beyond kMaxJsonDepth; answering false
// to it keeps that value out of the result.
bool opens_too_deep(int depth, nlohmann::json::parse_event_t event);

// One JSON value with nothing but white space around it, or kJsonTooDeep, or kNotJson. `callback`, when
// given, sees every event of the value as with nlohmann's parse.
Result<nlohmann::json, std::string> parse_outside_json(std::string_view text,
                                                       const nlohmann::json::parser_callback_t& callback = nullptr);

// `text` with each number that lies beyond the range of a double (such as 1e400) replaced by 0 where
// the reader of a record never looks: inside the value of a member of the top-level object whose key is
// not one of `read_keys`. The parser refuses a whole text for such a number, while a record skips the
// keys it does not know whatever valid JSON they hold. Everything else is left as it is, so a text
// that is not valid JSON stays invalid.
std::string without_unread_overflows(std::string_view text, std::span<const std::string_view> read_keys);

// The keys of a record's top-level object, and the first one given twice: the parser itself keeps the
// last value of a repeated key without a word.
class RepeatedKeys {
 public:
  // Notes every key.
  RepeatedKeys() = default;
  // Notes only the keys in `watched`.
  explicit RepeatedKeys(std::span<const std::string_view> watched) : watched_(watched) {}
  // The callback refers to the object.
  RepeatedKeys(const RepeatedKeys&) = delete;
  RepeatedKeys& operator=(const RepeatedKeys&) = delete;

  // Notes `key`; false when it was noted before.
  bool note(const std::string& key);
  // A callback for parse_outside_json that notes the keys of the top-level object.
  nlohmann::json::parser_callback_t callback();
  // The first key noted twice.
  const std::optional<std::string>& first_repeated() const { return first_repeated_; }

 private:
  std::optional<std::span<const std::string_view>> watched_;
  std::set<std::string, std::less<>> seen_;
  std::optional<std::string> first_repeated_;
};
