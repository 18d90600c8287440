/*
 * Gathers all the bytes before writing any digit, so a failing source yields no partial text.
 */
#include "random_hex.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

std::optional<std::string> random_hex(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  size_t filled = 0;
  while (filled < bytes) {
    // May deliver fewer bytes than asked, so the next call continues at `filled`.
    const ssize_t got = ::getrandom(data.data() + filled, bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    filled += static_cast<size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes);
  for (unsigned char byte : data) {
    // The byte 0xA3 gives "a", then "3".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}
