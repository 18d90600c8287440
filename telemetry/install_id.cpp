/*
 * Reads the stored identifier and, when the file is missing, unreadable or holds something else,
 * makes a random one and stores it. The stored text is normalised on the way in, so callers see
 * lower case even if the file holds capitals.
 */
#include "install_id.h"

#include "file_read.h"
#include "folders.h"
#include "random_hex.h"
#include "replacing_file.h"
#include "text.h"

namespace {

constexpr size_t kRandomBytes = 16;

bool is_ascii_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char to_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> accept_install_id(std::string_view content) {
  if (!is_valid_utf8(content)) return std::nullopt;
  const std::string_view text = trim_unicode_whitespace(content);
  // This counts bytes, not characters. Eight two-byte letters would pass here with 16 bytes, but
  // the loop below then refuses their first byte, as it takes ASCII digits only.
  if (text.size() < INSTALL_ID_MIN_LEN) return std::nullopt;
  std::string id;
  id.reserve(text.size());
  for (char c : text) {
    if (!is_ascii_hex_digit(c)) return std::nullopt;
    id += to_lower_ascii(c);
  }
  return id;
}

std::optional<std::string> new_install_id() { return random_hex(kRandomBytes); }

std::optional<std::string> load_install_id(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kInstallIdFileName;
  if (const auto content = read_regular_file(file)) {
    if (auto id = accept_install_id(content.value())) return id;
  }
  auto id = new_install_id();
  if (!id) return std::nullopt;
  // Errors are ignored: the new identifier serves this run all the same.
  (void)create_folders(data_dir);
  (void)replace_file(file, *id);
  return id;
}
