#include "path_encoding.h"

#include "text.h"

namespace {

constexpr char32_t kReservedBase = 0x10FE00;
constexpr size_t kReservedLength = 4;  // every reserved code point takes four bytes in UTF-8

// A valid UTF-8 sequence that encodes one of the reserved code points.
bool is_reserved(std::string_view sequence) {
  if (sequence.size() != kReservedLength) return false;
  const char32_t code_point = utf8_code_point(sequence);
  return code_point >= kFirstReservedCodePoint && code_point <= kLastReservedCodePoint;
}

void append_escaped(std::string& text, unsigned char byte) {
  const char32_t code_point = kReservedBase + byte;
  text += static_cast<char>(0xF0 | (code_point >> 18));
  text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  text += static_cast<char>(0x80 | (code_point & 0x3F));
}

}  // namespace

std::string encode_path_bytes(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto escape = [&](unsigned char byte) { append_escaped(text, byte); };
  walk_utf8(
      bytes,
      [&](std::string_view sequence) {
        // Byte by byte: the continuation bytes of a reserved sequence are not valid on their own.
        if (is_reserved(sequence))
          for (unsigned char byte : sequence) escape(byte);
        else
          text.append(sequence);
      },
      escape);
  return text;
}

std::string decode_path_text(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  walk_utf8(
      text,
      [&](std::string_view sequence) {
        if (is_reserved(sequence))
          bytes += static_cast<char>(utf8_code_point(sequence) - kReservedBase);
        else
          bytes.append(sequence);
      },
      // Page text never holds a byte that is not UTF-8; one that comes anyway is kept as it came.
      [&](unsigned char byte) { bytes += static_cast<char>(byte); });
  return bytes;
}
