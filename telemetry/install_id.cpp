#include "install_id.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "files.h"
#include "utf8.h"

namespace {

constexpr size_t kRandomBytes = 16;

bool is_ascii_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char to_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool fill_random(unsigned char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::getrandom(bytes + done, count - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

std::optional<std::string> accept_install_id(std::string_view content) {
  if (!is_valid_utf8(content)) return std::nullopt;
  const std::string_view text = trim_unicode_whitespace(content);
  if (text.size() < INSTALL_ID_MIN_LEN) return std::nullopt;
  std::string id;
  id.reserve(text.size());
  for (char c : text) {
    if (!is_ascii_hex_digit(c)) return std::nullopt;
    id += to_lower_ascii(c);
  }
  return id;
}

std::optional<std::string> new_install_id() {
  unsigned char bytes[kRandomBytes];
  if (!fill_random(bytes, kRandomBytes)) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kDigits[b >> 4];
    id += kDigits[b & 0x0F];
  }
  return id;
}

std::optional<std::string> load_install_id(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kInstallIdFileName;
  if (const auto content = read_whole_file(file)) {
    if (auto id = accept_install_id(*content)) return id;
  }
  auto id = new_install_id();
  if (!id) return std::nullopt;
  std::error_code ignored;
  if (!data_dir.empty()) std::filesystem::create_directories(data_dir, ignored);
  (void)write_whole_file(file, *id);
  return id;
}
