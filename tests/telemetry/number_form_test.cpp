/*
 * Pins down the text that a double gets in JSON. A table fixes the exact notation, including the
 * points where plain digits give way to an exponent, and a seeded random run checks that finite
 * doubles read back unchanged without spare digits. Values that are not finite have no JSON number
 * and are expected as null.
 */
#include "number_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace {

struct NumberCase {
  double value;
  const char* text;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.text; }

class NumberForm : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberForm, WritesTheShortestRoundTripDigitsInTheFixedNotation) {
  EXPECT_EQ(json_number(GetParam().value), GetParam().text);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Plain whole numbers end in ".0", but exponent forms get no such ending, and their positive
// exponents carry a plus sign: 1e15 is written out in full, while 1e16 becomes 1e+16. Negative
// zero keeps its sign. The literal 9007199254740993 is 2^53 + 1, which no double can hold, so the
// value tested is already its even neighbour ending in 992.
INSTANTIATE_TEST_SUITE_P(Values, NumberForm,
                         testing::Values(
                             // plain notation keeps one digit after the point
                             NumberCase{1500, "1500.0"}, NumberCase{3, "3.0"}, NumberCase{0.25, "0.25"},
                             NumberCase{0.1, "0.1"}, NumberCase{1234.5678, "1234.5678"},
                             NumberCase{1.0 / 3, "0.3333333333333333"}, NumberCase{0, "0.0"}, NumberCase{-0.0, "-0.0"},
                             NumberCase{-2.5, "-2.5"}, NumberCase{-1500, "-1500.0"},
                             // the edges of the plain range: first digit at 10^-5 and 10^15
                             NumberCase{0.00001, "0.00001"}, NumberCase{0.000012345, "0.000012345"},
                             NumberCase{0.000001, "1e-6"}, NumberCase{1e15, "1000000000000000.0"},
                             NumberCase{9.999999999999998e15, "9999999999999998.0"}, NumberCase{1e16, "1e+16"},
                             NumberCase{1.5e-7, "1.5e-7"}, NumberCase{-1.5e-7, "-1.5e-7"},
                             // large integers: exact doubles, shortest digits
                             NumberCase{9007199254740993.0, "9007199254740992.0"},
                             NumberCase{123456789012345680000.0, "1.2345678901234568e+20"},
                             NumberCase{18446744073709551615.0, "1.8446744073709552e+19"}, NumberCase{-1e21, "-1e+21"},
                             // the ends of the double range
                             NumberCase{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                             NumberCase{std::numeric_limits<double>::denorm_min(), "5e-324"},
                             NumberCase{std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
                             // not finite
                             NumberCase{std::nan(""), "null"}, NumberCase{kInf, "null"}, NumberCase{-kInf, "null"}));

TEST(NumberFormRoundTrip, ReadsBackAsTheSameDoubleWithNoSpareDigit) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 random(20240613);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, unlike random values from a range, spread over all exponents, so tiny and huge
    // numbers turn up as often as ordinary ones.
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Patterns with all exponent bits set are infinities or NaN, about one in 2048, and their
    // "null" would not read back as a number.
    if (!std::isfinite(value)) continue;
    const std::string text = json_number(value);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    // No trailing zero except the one that follows a bare point.
    const size_t e = text.find('e');
    // Cuts off the exponent, whose own zero is no spare digit, as in 1.5e+20. Without an exponent,
    // find gives npos and the whole text is kept. A mantissa of "1500.0" passes, while "2.50"
    // would fail.
    const std::string mantissa = text.substr(0, e);
    if (mantissa.ends_with('0')) {
      EXPECT_TRUE(mantissa.ends_with(".0")) << text;
    }
  }
}

}  // namespace
