/*
 * Measures, decodes, repairs and trims UTF-8 held in byte views. Everything rests on
 * utf8_sequence_length: the loops advance by the length it returns, and bytes are decoded only
 * after it has accepted them. Trimming returns a view into the caller's bytes, which must outlive
 * it; only the repair builds a new string.
 */
#include "text.h"

namespace {

// The characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_whitespace_sequence(std::string_view sequence) {
  // The length must cover the whole view, since last_sequence can return a malformed tail. An
  // empty view, which a stray leading byte produces, ends the trimming.
  return !sequence.empty() && utf8_sequence_length(sequence) == sequence.size() &&
         is_unicode_whitespace(utf8_code_point(sequence));
}

// The last sequence of `text` (not empty): its last byte with the continuation bytes before it, at
// most four bytes in all.
std::string_view last_sequence(std::string_view text) {
  size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return text.substr(start);
}

}  // namespace

size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  // Range of the second byte, narrowed below for four leads: after 0xED, for example, 0xA0 and
  // above would encode a surrogate.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Checked before any later byte is read, so a sequence cut off by the end of the input counts as
  // invalid.
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

char32_t utf8_code_point(std::string_view sequence) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(sequence[i]); };
  if (sequence.size() == 1) return byte(0);
  // The shift leaves the lead's payload bits: for E3 80 80 the mask is 0x0F, giving 3, then 0xC0,
  // then 0x3000.
  char32_t value = byte(0) & (0x7F >> sequence.size());
  for (size_t i = 1; i < sequence.size(); ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // Each stray byte gets its own U+FFFD, so a cut-off E2 82 becomes two of them.
  walk_utf8(
      bytes, [&](std::string_view sequence) { text.append(sequence); },
      [&](unsigned char) { text += "\xEF\xBF\xBD"; });
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t length = utf8_sequence_length(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const std::string_view first = text.substr(0, utf8_sequence_length(text));
    if (!is_whitespace_sequence(first)) break;
    text.remove_prefix(first.size());
  }
  while (!text.empty()) {
    const std::string_view last = last_sequence(text);
    if (!is_whitespace_sequence(last)) break;
    text.remove_suffix(last.size());
  }
  return text;
}
