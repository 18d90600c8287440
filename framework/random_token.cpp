/*
 * Draws bytes from getrandom and writes each as two hex digits, so the token is twice `bytes`
 * long.
 */
#include "random_token.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace framework {

std::optional<std::string> random_hex_token(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  size_t filled = 0;
  while (filled < bytes) {
    // May deliver fewer bytes than asked; the loop continues behind those already filled.
    ssize_t got = ::getrandom(data.data() + filled, bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : data) {
    // High half first: 0xa7 gives 'a' (10), then '7'.
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

}  // namespace framework
