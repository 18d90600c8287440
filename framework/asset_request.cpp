/*
 * Turns the URL path of an asset request into an open file, or into the HTTP status of its
 * refusal. The path is split into segments, the first is compared with the token, and the rest are
 * decoded one by one and joined into an absolute path. That path is resolved, tested against the
 * served folder, opened, and tested again through the descriptor. The caller gets the descriptor
 * with the size and content type, so it need not open the path a second time.
 */
#include "asset_request.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <system_error>
#include <vector>

#include "path_encoding.h"

namespace framework {
namespace {

constexpr AssetRefusal kBadRequest = 400;
constexpr AssetRefusal kForbidden = 403;
constexpr AssetRefusal kNotFound = 404;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // An escape needs two more characters: "%41" gives "A", while "%4" at the end of the text is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// The file-name bytes of one URL segment: the percent-encoded UTF-8 of the name's page text.
std::optional<std::string> segment_name(std::string_view segment) {
  auto text = percent_decode(segment);
  if (!text) return std::nullopt;
  return decode_path_text(*text);
}

// Empty pieces are dropped, so "/tok//home/" gives "tok" and "home". The views point into `path`,
// which must outlive them.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// The loop does not stop at the first difference, so its running time does not tell where the
// texts part.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool is_below(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::string& text = path.native();
  std::string prefix = root.native();
  // The closing slash keeps a sibling out: with root "/srv/a" the prefix is "/srv/a/", which
  // "/srv/ab/x" does not match. The root itself does not count as below.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Where an open descriptor really points.
std::optional<std::filesystem::path> real_location(int fd) {
  std::error_code error;
  auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (error) return std::nullopt;
  return target;
}

}  // namespace

Result<AssetFile, AssetRefusal> open_asset(std::string_view request_path, std::string_view token,
                                           const std::filesystem::path& served_root) {
  auto segments = split_segments(request_path);
  if (segments.empty() || !same_text(segments.front(), token)) return fail(kNotFound);
  if (segments.size() == 1) return fail(kNotFound);

  std::string path;
  for (size_t i = 1; i < segments.size(); ++i) {
    auto segment = segment_name(segments[i]);
    // Tested after decoding, because "%2F" and "%00" become a slash and a NUL only then. A slash
    // would add a path level, and a NUL would end the text that open() reads.
    if (!segment || segment->empty() || segment->find('\0') != std::string::npos ||
        segment->find('/') != std::string::npos)
      return fail(kBadRequest);
    if (*segment == "." || *segment == "..") return fail(kForbidden);
    path += '/';
    path += *segment;
  }

  std::error_code error;
  auto root = std::filesystem::canonical(served_root, error);
  if (error) return fail(kNotFound);
  // Resolves links, so a link inside the served folder that leads out of it fails the next test.
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return fail(kNotFound);
  if (!is_below(resolved, root)) return fail(kForbidden);

  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the flag is taken off
  // again below, once the file is known to be a regular one.
  UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.is_open()) return fail(errno == EACCES ? kForbidden : kNotFound);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return fail(kNotFound);
  // The path was checked before opening; what was opened is checked again, in case a folder on the
  // way was swapped for a link in between.
  auto opened = real_location(fd.get());
  if (!opened || !is_below(*opened, root)) return fail(kForbidden);

  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return AssetFile{std::move(fd), static_cast<uint64_t>(info.st_size), asset_content_type(resolved)};
}

std::string asset_content_type(const std::filesystem::path& path) {
  // ".WAV" is lowered to ".wav" before the lookup. A name that is just ".wav" has no extension for
  // std::filesystem and gets the default type.
  std::string extension = path.extension().string();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".wav", "audio/wav"},  {".mp3", "audio/mpeg"}, {".flac", "audio/flac"}, {".ogg", "audio/ogg"},
      {".m4a", "audio/mp4"},  {".aac", "audio/aac"},  {".json", "application/json"},
      {".txt", "text/plain"}, {".png", "image/png"},
  };
  for (const auto& [suffix, type] : kTypes)
    if (extension == suffix) return std::string(type);
  return "application/octet-stream";
}

}  // namespace framework
