// UTF-8 checks. Text shown to the user must be valid UTF-8: invalid sequences become U+FFFD.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

std::string to_valid_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

// Length of the valid UTF-8 sequence at the start of `bytes` (1 to 4), or 0 when none starts there:
// a stray or missing continuation byte, an overlong form, a surrogate or a value above U+10FFFF.
size_t utf8_sequence_length(std::string_view bytes);

// The code point of `sequence`, one whole valid UTF-8 sequence.
char32_t utf8_code_point(std::string_view sequence);

// True when all of `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `text` without the characters of Unicode's White_Space property (line breaks included) at both ends.
// Trimming stops at a byte that is not part of valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// Walks `bytes` from the front: `on_sequence` gets each valid UTF-8 sequence, `on_stray_byte` each
// byte at which none starts.
template <class OnSequence, class OnStrayByte>
void walk_utf8(std::string_view bytes, OnSequence on_sequence, OnStrayByte on_stray_byte) {
  while (!bytes.empty()) {
    const size_t length = utf8_sequence_length(bytes);
    if (length == 0) {
      on_stray_byte(static_cast<unsigned char>(bytes.front()));
      bytes.remove_prefix(1);
    } else {
      on_sequence(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
}
