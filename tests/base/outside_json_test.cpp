// JSON from outside the program: the depth bound, the numbers beyond a double's range in keys that a
// record skips, and keys given twice.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "nested_json.h"
#include "outside_json.h"

namespace {

using testing_support::nested_arrays;

// Two levels give {"a":{"a":1}}: the number in the middle adds no level, so the count of objects
// is exactly the depth.
std::string nested_objects(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(static_cast<size_t>(levels), '}');
  return text;
}

struct DepthCase {
  const char* name;
  std::string text;
  // Errors are compared by their full text, so changing a message means changing these cases.
  std::string expected;  // "ok" or the fault
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.name; }

class OutsideJsonDepth : public ::testing::TestWithParam<DepthCase> {};

// Text that is never closed still gives the depth error, because parsing stops at the first level
// too many, long before the missing end is noticed. Brackets inside a string open no level, so
// 100000 of them pass.
TEST_P(OutsideJsonDepth, IsBoundedBeforeAnythingDeeperIsBuilt) {
  auto value = parse_outside_json(GetParam().text);
  EXPECT_EQ(value ? std::string("ok") : value.error(), GetParam().expected);
  // A value that was built can be written out and compared, which recurse once per level.
  if (value) {
    // Writing the value out and parsing it again must give an equal value.
    EXPECT_EQ(nlohmann::json::parse(value->dump()), value.value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideJsonDepth,
    ::testing::Values(DepthCase{"arrays_at_the_bound", nested_arrays(kMaxJsonDepth), "ok"},
                      DepthCase{"objects_at_the_bound", nested_objects(kMaxJsonDepth), "ok"},
                      DepthCase{"arrays_one_beyond", nested_arrays(kMaxJsonDepth + 1), "JSON nested deeper than 512 levels"},
                      DepthCase{"objects_one_beyond", nested_objects(kMaxJsonDepth + 1), "JSON nested deeper than 512 levels"},
                      DepthCase{"hundred_thousand_arrays", nested_arrays(100000), "JSON nested deeper than 512 levels"},
                      DepthCase{"deep_inside_a_member", "{\"a\":1,\"b\":" + nested_arrays(60000, "{}") + "}",
                                "JSON nested deeper than 512 levels"},
                      DepthCase{"deep_and_never_closed", std::string(100000, '['), "JSON nested deeper than 512 levels"},
                      DepthCase{"brackets_inside_strings", "[\"" + std::string(100000, '[') + "\"]", "ok"},
                      DepthCase{"not_json", "{\"a\":}", "the text is not valid JSON"},
                      DepthCase{"text_after_the_value", "{} x", "the text is not valid JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutsideJson, CallbackSeesTheEventsOfTheValue) {
  // Keys are counted at every level: a, b and the nested c make 3. The callback returns true
  // throughout because false would make the parser drop the value.
  int keys = 0;
  auto value = parse_outside_json(R"({"a":1,"b":{"c":2}})", [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
    keys += event == nlohmann::json::parse_event_t::key;
    return true;
  });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(keys, 3);
  EXPECT_EQ(value.value(), nlohmann::json::parse(R"({"a":1,"b":{"c":2}})"));
}

struct OverflowCase {
  const char* name;
  std::string text;
  std::string expected;
};

void PrintTo(const OverflowCase& c, std::ostream* out) { *out << c.name; }

class UnreadOverflows : public ::testing::TestWithParam<OverflowCase> {};

// The keys the record reads. They count only in the top-level object, so a "d" nested inside an
// unknown key is not one of them.
constexpr std::string_view kReadKeys[] = {"e", "d"};

// The parser rejects a number beyond a double's range, which would lose the whole record over a
// key it never uses. Such a number is replaced by 0, sign included, so -2.5E+999 becomes 0, and
// the rest of the text stays as it is. A key written with an escape must be decoded before it is
// compared. Tiny numbers such as -1e-400 do not overflow and stay, and 1e400x becomes 0x, which is
// still invalid.
TEST_P(UnreadOverflows, AreNeutralisedOnlyWhereTheRecordNeverLooks) {
  EXPECT_EQ(without_unread_overflows(GetParam().text, kReadKeys), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadOverflows,
    ::testing::Values(
        OverflowCase{"unknown_key", R"({"e":"x","extra":1e400})", R"({"e":"x","extra":0})"},
        OverflowCase{"negative_and_capital_exponent", R"({"x":-2.5E+999,"e":"x"})", R"({"x":0,"e":"x"})"},
        OverflowCase{"deep_in_an_unknown_key", R"({"x":[1,{"d":1e400,"y":[1e999]}],"e":"a"})",
                     R"({"x":[1,{"d":0,"y":[0]}],"e":"a"})"},
        OverflowCase{"four_hundred_digits", "{\"x\":" + std::string(400, '9') + "}", R"({"x":0})"},
        OverflowCase{"read_key_keeps_it", R"({"e":"x","d":1e400})", R"({"e":"x","d":1e400})"},
        OverflowCase{"escaped_read_key_keeps_it", R"({"e":"x","\u0064":1e400})", R"({"e":"x","\u0064":1e400})"},
        OverflowCase{"array_form_keeps_it", R"(["x",1e400])", R"(["x",1e400])"},
        OverflowCase{"inside_strings", R"({"e":"1e400","x":"\"1e400"})", R"({"e":"1e400","x":"\"1e400"})"},
        OverflowCase{"in_range_numbers", R"({"x":[1e308,-1e-400,1.5,0]})", R"({"x":[1e308,-1e-400,1.5,0]})"},
        OverflowCase{"invalid_numbers_stay_invalid", R"({"x":01e400,"y":1e400.5,"z":1e400x})",
                     R"({"x":01e400,"y":1e400.5,"z":0x})"},
        OverflowCase{"after_the_object", R"({"e":"x"} 1e400)", R"({"e":"x"} 1e400)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RepeatCase {
  const char* name;
  const char* text;
  bool only_watched;  // only the keys "e" and "d" count
  // Nothing when no key that counts is repeated.
  std::optional<std::string> first_repeated;
};

// The first repeat is the one completed first: in b, a, a, b the key b appears earlier, but a is
// the first to come a second time, so a is named.
TEST(RepeatedKeys, NamesTheFirstKeyOfTheTopLevelObjectGivenTwice) {
  constexpr std::string_view kWatched[] = {"e", "d"};
  const RepeatCase cases[] = {
      {"none", R"({"e":1,"d":2})", false, std::nullopt},
      {"first_of_two", R"({"b":1,"a":1,"a":2,"b":2})", false, "a"},
      {"nested_keys_do_not_count", R"({"a":{"x":1},"b":{"x":2}})", false, std::nullopt},
      {"same_key_in_array_elements", R"([{"a":1},{"a":2}])", false, std::nullopt},
      {"unwatched_key_may_repeat", R"({"x":1,"x":2,"e":1})", true, std::nullopt},
      {"watched_key_may_not", R"({"x":1,"x":2,"d":1,"d":2})", true, "d"},
  };
  for (const auto& c : cases) {
    // The pointer lets one variable hold either form: with a list only those keys count, without
    // one every top-level key does.
    auto keys = c.only_watched ? std::make_unique<RepeatedKeys>(kWatched) : std::make_unique<RepeatedKeys>();
    // A repeated key is no parse error, so parsing must succeed and the repeat is learnt only from
    // the object behind the callback.
    ASSERT_TRUE(parse_outside_json(c.text, keys->callback()).ok()) << c.name;
    EXPECT_EQ(keys->first_repeated(), c.first_repeated) << c.name;
  }
}

}  // namespace
