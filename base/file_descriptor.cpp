/*
 * Owns a POSIX descriptor, with -1 for none, and writes whole buffers.
 */
#include "file_descriptor.h"

#include <unistd.h>

#include <cerrno>

#include "os_error.h"

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken over, otherwise it would leak.
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void, std::string> UniqueFd::close() {
  // Ownership ends first, so a failed close is never repeated on a reused number.
  const int fd = release();
  // Linux releases the descriptor even when close is interrupted; only a real error is reported.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(os_error_text(errno));
  return {};
}

Result<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // write may take only part; the loop sends the rest.
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}
