// The UTF-8 checks: what is valid, and the Unicode white space trimmed from both ends of a text.
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct ValidityCase {
  const char* name;
  std::string bytes;
  bool valid;
};

TEST(Utf8, ValidIsWhatTheStandardAllows) {
  // "every_length" holds one sequence each of two, three and four bytes. F4 8F BF BF is U+10FFFF,
  // the last code point, and F4 90 80 80 is the first one past it.
  const ValidityCase cases[] = {
      {"empty", "", true},
      {"ascii", "abc", true},
      {"every_length", "\xC2\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", true},
      {"highest_code_point", "\xF4\x8F\xBF\xBF", true},
      {"stray_continuation", "a\x80", false},
      {"overlong_slash", "\xC0\xAF", false},
      {"overlong_three_bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond_u10ffff", "\xF4\x90\x80\x80", false},
      {"cut_short", "\xE2\x82", false},
      {"invalid_lead", "\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
}

struct TrimCase {
  const char* name;
  std::string text;
  // The view points into a string literal, so it stays valid for the whole test.
  std::string_view trimmed;
};

TEST(Utf8, TrimTakesUnicodeWhiteSpaceFromBothEnds) {
  // The white space beyond ASCII is U+00A0, U+3000, U+2028, U+0085 and U+2003. U+200B and U+FEFF
  // lack the Unicode White_Space property and so stay. Trimming must read whole code points: C0 A0
  // would give U+0020 if its bits were simply joined, but it is not valid UTF-8.
  const TrimCase cases[] = {
      {"nothing_to_trim", "a b", "a b"},
      {"ascii_and_line_breaks", " \t\r\na b\n\v\f ", "a b"},
      {"no_break_ideographic_and_line_separator", "\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85", "x"},
      {"only_white_space", " \xE2\x80\x83\n", ""},
      {"zero_width_space_is_not_white_space", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"byte_order_mark_is_not_white_space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"stops_at_a_stray_byte", " \x80 x \xFF ", "\x80 x \xFF"},
      {"overlong_space_is_no_space", "\xC0\xA0x", "\xC0\xA0x"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.name;
}

}  // namespace
