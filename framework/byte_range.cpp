/*
 * Decides from a Range header and the file size whether to send the whole file, one part of it or
 * a 416. A header that is malformed or asks for several ranges falls back to the whole file; a
 * well-formed range that covers no byte is unsatisfiable.
 */
#include "byte_range.h"

#include <charconv>

namespace framework {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<uint64_t> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12x" stops early, and a number beyond 64 bits gives an error.
  // Both count as unreadable.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeDecision decide_range(std::optional<std::string_view> header, uint64_t size) {
  RangeDecision whole{RangeKind::Whole, 0, size == 0 ? 0 : size - 1};
  if (!header) return whole;
  std::string_view spec = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (spec.substr(0, kUnit.size()) != kUnit) return whole;
  spec = trim(spec.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view from_text = trim(spec.substr(0, dash));
  std::string_view to_text = trim(spec.substr(dash + 1));

  if (from_text.empty()) {
    auto suffix = read_number(to_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {RangeKind::Unsatisfiable};
    // For size 1000, "bytes=-300" gives 700..999; a suffix of 5000 is cut to 1000 and gives
    // 0..999.
    uint64_t length = std::min(*suffix, size);
    return {RangeKind::Partial, size - length, size - 1};
  }
  auto first = read_number(from_text);
  if (!first) return whole;
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!to_text.empty()) {
    auto given = read_number(to_text);
    if (!given || *given < *first) return whole;
    // For size 1000, "bytes=900-2000" ends at 999.
    last = std::min(*given, last);
  }
  // This also catches an empty file, where even "bytes=0-" has no first byte.
  if (*first >= size) return {RangeKind::Unsatisfiable};
  return {RangeKind::Partial, *first, last};
}

}  // namespace framework
