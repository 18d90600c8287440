/*
 * Wraps system calls, turning errno into text straight after the call that failed, and copies
 * between descriptors in the kernel first, with a buffer loop as the fallback.
 */
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "os_error.h"

namespace {

std::string errno_text() { return os_error_text(errno); }

}  // namespace

Result<UniqueFd, std::string> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno_text());
  return UniqueFd(fd);
}

Result<void, std::string> sync_to_disk(int fd) {
  if (::fdatasync(fd) != 0) return fail(errno_text());
  return {};
}

Result<void, std::string> copy_contents(int from, int to) {
  // The kernel copies without a trip through user memory where it can; other file systems take the
  // plain read and write loop below.
  for (;;) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean that the kernel cannot copy this pair. The null offsets above moved both
    // file positions, so after one copied gigabyte, say, the loop below goes on from there instead
    // of starting over.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return fail(errno_text());
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (auto written = write_all(to, std::string_view(buffer, static_cast<size_t>(got))); !written)
      return written;
  }
}
