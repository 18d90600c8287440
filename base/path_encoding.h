// File names on Linux are bytes; JSON, JavaScript and the web view carry Unicode text. A path goes to
// the page and comes back as its page text, which loses nothing:
// - valid UTF-8 is copied as it is;
// - every byte that is not part of valid UTF-8 becomes the code point U+10FE00 + byte, one of the 128
//   reserved code points U+10FE80 ... U+10FEFF;
// - a valid sequence that itself encodes a reserved code point has its four bytes written that way
//   too, so that no text stands for two byte strings.
// Decoding turns every reserved code point back into its byte and copies everything else, so
// path_from_page_text(path_to_page_text(p)) == p for every byte string, and page text is always
// valid UTF-8 without surrogates, which JSON, JavaScript and WebKit carry unchanged.
//
// The block lies in Supplementary Private Use Area-B, which no script, font or vendor mapping
// assigns; it keeps clear of the noncharacters U+10FFFE and U+10FFFF, and the low byte of a code
// point is the byte it stands for (U+10FEE9 is the byte E9). The usual escape of bytes as lone
// surrogates (U+DC80 ...) cannot be used: JSON text must be valid UTF-8, and nlohmann refuses a lone
// "\udce9".
//
// Texts meant only for people (error messages, names shown) use path_text (text.h) instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

inline constexpr char32_t kFirstReservedCodePoint = 0x10FE80;
inline constexpr char32_t kLastReservedCodePoint = 0x10FEFF;

std::string encode_path_bytes(std::string_view bytes);
std::string decode_path_text(std::string_view text);

inline std::string path_to_page_text(const std::filesystem::path& path) { return encode_path_bytes(path.native()); }
inline std::filesystem::path path_from_page_text(std::string_view text) { return decode_path_text(text); }
