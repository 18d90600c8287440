/*
 * Provides owned descriptors, loops that finish partial writes and copies, and a replacement file
 * for streamed content. A caller creates a ReplacingFile, writes through its descriptor and
 * commits; the rename happens only in commit, and an object destroyed without one removes its
 * temporary file. Each error text is built from errno right after the call that failed.
 */
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <system_error>

#include "os_error.h"

namespace {

std::string errno_text() { return os_error_text(errno); }

std::string random_suffix() {
  std::random_device source;
  // Two numbers of eight hex digits each and the terminator make 17. Draws of 1f and ab give
  // eight-digit halves 0000001f and 000000ab.
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", source(), source());
  return text;
}

// The file a replacement lands on: the target itself, or where it points when it is a link.
std::filesystem::path resolve_target(const std::filesystem::path& target) {
  std::error_code error;
  if (!std::filesystem::is_symlink(target, error)) return target;
  auto resolved = std::filesystem::weakly_canonical(target, error);
  return error ? target : resolved;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

// Gives up ownership without closing; the caller must now close the descriptor.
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
  const int fd = release();
  // An interrupted close counts as done, since Linux has already freed the descriptor and a retry
  // could close someone else's. An owner that holds nothing reports success.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(errno_text());
  return {};
}

Result<UniqueFd, std::string> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno_text());
  return UniqueFd(fd);
}

Result<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<void, std::string> sync_to_disk(int fd) {
  // Unlike fsync, this may leave out metadata not needed to read the data back, such as the
  // modification time.
  if (::fdatasync(fd) != 0) return fail(errno_text());
  return {};
}

Result<void, std::string> copy_contents(int from, int to) {
  // The kernel copies without a trip through user memory where it can; other file systems take the
  // plain read and write loop below.
  for (;;) {
    // Null offsets make the kernel use and advance both file positions. Each call asks for at most
    // 1 GiB, so larger files take several rounds until 0 marks the end.
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean that the kernel cannot copy between this pair of files. Since the
    // positions have moved with any bytes already copied, the loop below carries on from there.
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

Result<ReplacingFile, std::string> ReplacingFile::create(const std::filesystem::path& target) {
  auto destination = resolve_target(target);
  struct stat existing {};
  // Only a regular file passes on its mode; otherwise the new file keeps what open gives it, 0666
  // reduced by the umask.
  const bool keeps_mode = ::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const auto folder = destination.parent_path();
  for (int attempt = 0;; ++attempt) {
    auto temporary = folder / (".rezaz-" + random_suffix() + ".tmp");
    // O_EXCL makes open fail if the name is taken, so an existing file is never opened by
    // accident.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.is_open()) {
      // A name collision draws a new suffix. Attempts 0 to 7 may retry, so a ninth collision is
      // returned as the error.
      if (errno == EEXIST && attempt < 8) continue;
      return fail(errno_text());
    }
    if (keeps_mode) (void)::fchmod(fd.get(), existing.st_mode & 07777);
    return ReplacingFile(std::move(destination), std::move(temporary), std::move(fd));
  }
}

ReplacingFile::ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::move(other.fd_)),
      done_(other.done_) {
  // The moved-from object must not unlink the temporary file that now belongs to the new one.
  other.done_ = true;
}

ReplacingFile::~ReplacingFile() {
  if (done_) return;
  fd_.reset();
  ::unlink(temporary_.c_str());
}

// Call once, after all content is written. It does not flush to disk, so a caller that needs this
// runs sync_to_disk on fd() first. If closing or renaming fails, done_ stays false and the
// destructor removes the temporary file.
Result<void, std::string> ReplacingFile::commit() {
  if (auto closed = fd_.close(); !closed) return closed;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(errno_text());
  done_ = true;
  return {};
}
