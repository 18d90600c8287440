/*
 * Reads whole files and replaces them by way of a temporary file and a rename. The replacement
 * prepares content, permissions and disk flush on the temporary file, and only then touches the
 * destination's name. Two small owners close the descriptor and remove the temporary name on every
 * early return.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "os_error.h"

namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Closes now and reports the close's own failure (a late write error can surface only here).
  int close() {
    const int result = ::close(fd_);
    // Cleared even if close failed, so the destructor cannot close a number that may since belong
    // to another file.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryName {
 public:
  explicit TemporaryName(std::string path) : path_(std::move(path)) {}
  ~TemporaryName() {
    if (!kept_) ::unlink(path_.c_str());
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

// Call this directly after the failing call, as anything between may change errno. In a return
// statement it runs before the destructors that close and unlink.
Result<void, std::string> last_os_error() { return fail(os_error_text(errno)); }

// The file to replace: the target itself, or where its symbolic link points.
std::filesystem::path resolve_destination(const std::filesystem::path& target) {
  std::error_code error;
  if (!std::filesystem::is_symlink(target, error)) return target;
  // Accepts a path whose last parts do not exist, so a link to a file not yet created still
  // resolves.
  auto resolved = std::filesystem::weakly_canonical(target, error);
  return error ? target : resolved;
}

Result<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    // A write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the
    // other 6.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// The mode of the file being replaced, or the usual mode of a new file.
mode_t destination_mode(const std::filesystem::path& destination) {
  struct stat info {};
  // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640.
  if (::stat(destination.c_str(), &info) == 0) return info.st_mode & 07777;
  return 0644;
}

// Makes the rename itself durable where possible. Errors are ignored because the replacement has
// already taken place.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  UniqueFd owner(fd);
  ::fsync(owner.get());
}

}  // namespace

Result<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  UniqueFd file(fd);
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

Result<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path destination = resolve_destination(target);
  // A rename needs write permission on the folder, not on the file, so a read-only destination has
  // to be refused here. A missing one passes and is created.
  if (::access(destination.c_str(), W_OK) != 0 && errno != ENOENT) return last_os_error();

  const std::filesystem::path folder = destination.parent_path();
  // For settings.json the pattern is .settings.json.XXXXXX, whose last six characters mkostemp
  // fills in. Sharing the destination's folder keeps the rename within one file system.
  std::string pattern = (folder / ("." + destination.filename().native() + ".XXXXXX")).native();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return last_os_error();
  UniqueFd file(fd);
  TemporaryName temporary(pattern);

  if (auto written = write_all(file.get(), bytes); !written) return written;
  // mkostemp creates the file readable and writable by its owner alone, so the final mode is set
  // before the file becomes visible under its real name.
  if (::fchmod(file.get(), destination_mode(destination)) != 0) return last_os_error();
  // Flushed before the rename, so that a crash cannot leave the destination's name on content that
  // never reached the disk.
  if (::fsync(file.get()) != 0) return last_os_error();
  if (file.close() != 0) return last_os_error();
  if (::rename(temporary.path().c_str(), destination.c_str()) != 0) return last_os_error();
  // The temporary name no longer exists after the rename, so its removal is called off.
  temporary.keep();
  sync_folder(folder);
  return {};
}
