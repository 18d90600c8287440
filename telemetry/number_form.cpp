/*
 * Writes a double as JSON text by splitting it into its shortest digits and a decimal exponent,
 * then placing the point itself. json_number settles non-finite values, the sign and zero first,
 * so the helpers get only finite magnitudes above zero.
 */
#include "number_form.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

constexpr int kPlainLowestExponent = -5;
constexpr int kPlainHighestExponent = 15;

// Shortest round-trip digits of a finite, non-negative value: the significant digits without the point
// and the decimal exponent of the first one.
struct Digits {
  std::string digits;
  int exponent = 0;
};

Digits shortest_digits(double magnitude) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, written.ptr - buffer);  // such as "1.2345e+03"
  const size_t e = text.find('e');
  Digits result;
  for (char c : text.substr(0, e))
    if (c != '.') result.digits += c;
  // atoi takes the sign too: "+03" gives 3 and "-07" gives -7.
  result.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (result.digits.size() > 1 && result.digits.back() == '0') result.digits.pop_back();
  return result;
}

std::string plain_form(const Digits& d) {
  const int count = static_cast<int>(d.digits.size());
  // For 0.00025 the digits are "25" and the exponent is -4, so three zeros go between the point
  // and the digits.
  if (d.exponent < 0) return "0." + std::string(-d.exponent - 1, '0') + d.digits;
  const int integer_digits = d.exponent + 1;
  // For 1500 the digits are "15" and the exponent is 3: four integer digits, so two zeros are
  // added, then ".0".
  if (count <= integer_digits) return d.digits + std::string(integer_digits - count, '0') + ".0";
  return d.digits.substr(0, integer_digits) + "." + d.digits.substr(integer_digits);
}

std::string scientific_form(const Digits& d) {
  std::string text = d.digits.substr(0, 1);
  if (d.digits.size() > 1) text += "." + d.digits.substr(1);
  text += d.exponent < 0 ? "e-" : "e+";
  text += std::to_string(std::abs(d.exponent));
  return text;
}

}  // namespace

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss; it gives
  // "-0.0".
  const std::string sign = std::signbit(value) ? "-" : "";
  if (value == 0) return sign + "0.0";
  const Digits d = shortest_digits(std::fabs(value));
  const bool plain = d.exponent >= kPlainLowestExponent && d.exponent <= kPlainHighestExponent;
  return sign + (plain ? plain_form(d) : scientific_form(d));
}
