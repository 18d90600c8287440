// The page text of file-name bytes: valid UTF-8 stays as it is, every other byte becomes a reserved
// code point, and decoding gives back exactly the bytes, for every byte string.
#include "path_encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "text.h"

namespace {

// The UTF-8 form of the reserved code point that stands for `byte`.
std::string escaped(unsigned char byte) {
  // The byte value is added to U+10FE00, and the sum is cut into the four groups of a four-byte
  // sequence. For 0xE9 the code point is U+10FEE9, which gives F4 8F BB A9. Nothing here checks
  // the range, so a byte below 0x80 gives a code point below the reserved block; one test uses
  // that on purpose.
  const char32_t code_point = 0x10FE00 + byte;
  return {static_cast<char>(0xF0 | (code_point >> 18)), static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)), static_cast<char>(0x80 | (code_point & 0x3F))};
}

// Failure messages use this because the raw bytes may not be printable; "\xC0\xAF" prints as "c0
// af ". The loop variable is unsigned so that c >> 4 stays within 0 to 15 where plain char is
// signed.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
    text += ' ';
  }
  return text;
}

// Encoding gives valid UTF-8 that a strict JSON writer takes, and decoding gives the bytes back.
void expect_lossless(const std::string& bytes) {
  // An ASSERT that fails here returns from this helper only, so a loop in the calling test goes on
  // with its next input.
  const std::string text = encode_path_bytes(bytes);
  ASSERT_EQ(to_valid_utf8(text), text) << hex(bytes);
  std::string dumped;
  // dump() in its default strict mode throws on invalid UTF-8. The assignment sits inside the
  // macro so that the parse below can reuse the result.
  ASSERT_NO_THROW(dumped = nlohmann::json(text).dump()) << hex(bytes);
  EXPECT_EQ(nlohmann::json::parse(dumped).get<std::string>(), text);
  ASSERT_EQ(decode_path_text(text), bytes) << hex(bytes);
}

// Both strings are built from literals, so a literal with a NUL byte would be cut there. The NUL
// byte is covered by the loop over every byte instead.
struct EncodingCase {
  const char* what;
  std::string bytes;
  std::string text;
};

TEST(PathEncoding, ValidUtf8StaysAndEveryOtherByteBecomesItsReservedCodePoint) {
  // A broken sequence is escaped byte by byte, not as one unit: "\xE2\x82z" gives two reserved
  // code points and then a plain z. The reserved block runs from F4 8F BA 80 (U+10FE80) to F4 8F
  // BB BF (U+10FEFF). Although these are valid UTF-8, they are escaped too: if F4 8F BB A9 stayed
  // as it is, decoding would turn it into the single byte E9.
  const EncodingCase cases[] = {
      {"empty", "", ""},
      {"ascii", "/music/a b (1).wav", "/music/a b (1).wav"},
      {"valid multi-byte", "/m/é ✓ \xF0\x9F\xA5\x81.mp3", "/m/é ✓ \xF0\x9F\xA5\x81.mp3"},
      {"latin-1 byte", "/m/caf\xE9.wav", "/m/caf" + escaped(0xE9) + ".wav"},
      {"stray continuation byte", "\x80", escaped(0x80)},
      {"byte ff", "\xFF", escaped(0xFF)},
      {"truncated at the end", "a\xE2\x82", "a" + escaped(0xE2) + escaped(0x82)},
      {"truncated before ascii", "\xE2\x82z", escaped(0xE2) + escaped(0x82) + "z"},
      {"four-byte lead alone", "\xF0\x9F\xA5/", escaped(0xF0) + escaped(0x9F) + escaped(0xA5) + "/"},
      {"overlong slash", "\xC0\xAF", escaped(0xC0) + escaped(0xAF)},
      {"overlong three bytes", "\xE0\x80\xAF", escaped(0xE0) + escaped(0x80) + escaped(0xAF)},
      {"surrogate in UTF-8", "\xED\xA0\x80", escaped(0xED) + escaped(0xA0) + escaped(0x80)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", escaped(0xF4) + escaped(0x90) + escaped(0x80) + escaped(0x80)},
      {"a reserved code point itself", "\xF4\x8F\xBB\xA9",
       escaped(0xF4) + escaped(0x8F) + escaped(0xBB) + escaped(0xA9)},
      {"first reserved code point", "\xF4\x8F\xBA\x80",
       escaped(0xF4) + escaped(0x8F) + escaped(0xBA) + escaped(0x80)},
      {"last reserved code point", "\xF4\x8F\xBB\xBF",
       escaped(0xF4) + escaped(0x8F) + escaped(0xBB) + escaped(0xBF)},
      {"just below the block", "\xF4\x8F\xB9\xBF", "\xF4\x8F\xB9\xBF"},
      {"just above the block", "\xF4\x8F\xBC\x80", "\xF4\x8F\xBC\x80"},
      {"valid after invalid", "\xE9\xC3\xA9", escaped(0xE9) + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode_path_bytes(c.bytes), c.text) << hex(encode_path_bytes(c.bytes));
    // Decoding starts from the table's text, not from the encoder's output, so two errors that
    // cancel out would still show.
    EXPECT_EQ(decode_path_text(c.text), c.bytes);
    expect_lossless(c.bytes);
  }
}

TEST(PathEncoding, EveryByteAndEveryPairOfBytesComesBackWhole) {
  for (int first = 0; first < 256; ++first) {
    // The count-and-character constructor keeps a zero byte as a real one-byte string.
    expect_lossless(std::string(1, static_cast<char>(first)));
    for (int second = 0; second < 256; ++second)
      expect_lossless({static_cast<char>(first), static_cast<char>(second)});
  }
}

TEST(PathEncoding, RandomByteStringsComeBackWhole) {
  // The fixed seed makes the engine give the same sequence on each run, so a failure can be
  // repeated.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> length(0, 24);
  // Bytes near the edges of UTF-8 and of the reserved block come up often.
  const unsigned char kBytes[] = {'a', '/', 0x00, 0x7F, 0x80, 0x8F, 0xBA, 0xBB, 0xBF, 0xC0, 0xC2,
                                  0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA9, 0x9F};
  // The upper bound is inclusive, so 22 values are possible for 21 table entries. The extra one,
  // equal to sizeof kBytes, means "take any byte" and must not be used as an index.
  std::uniform_int_distribution<size_t> pick(0, sizeof kBytes);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    // The length is drawn once per round; 0 gives the empty string.
    for (int i = length(random); i > 0; --i) {
      const size_t at = pick(random);
      bytes += static_cast<char>(at == sizeof kBytes ? random() & 0xFF : kBytes[at]);
    }
    expect_lossless(bytes);
  }
}

TEST(PathEncoding, DecodingTakesEachReservedCodePointAsItsByte) {
  // Not what encoding makes of "é", but it names the same bytes.
  EXPECT_EQ(decode_path_text(escaped(0xC3) + escaped(0xA9)), "\xC3\xA9");
  // If U+10FE2F were decoded, this text would become "/x//y".
  EXPECT_EQ(decode_path_text("/x/" + escaped(0x2F) + "y"), "/x/" + escaped(0x2F) + "y")
      << "U+10FE2F is outside the block and stays";
  EXPECT_EQ(decode_path_text("a\xE9z"), "a\xE9z") << "a byte that is no UTF-8 is kept";
}

}  // namespace
