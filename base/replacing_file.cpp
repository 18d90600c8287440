#include "replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "os_error.h"
#include "random_hex.h"

namespace {

// As many links as the system follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;
constexpr std::string_view kTemporaryMark = ".rezaz-";
constexpr size_t kTemporaryRandomBytes = 6;
// Longest part of the target's name kept in a temporary name, which must stay below NAME_MAX (255).
constexpr size_t kTemporaryNameStem = 200;
constexpr int kNameAttempts = 16;

Failure<std::string> errno_failure() { return fail(os_error_text(errno)); }

// The file a write of `target` lands on: the target itself, or the end of its chain of links (which
// may not exist yet).
Result<std::filesystem::path, std::string> link_destination(const std::filesystem::path& target) {
  std::filesystem::path current = target;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::error_code error;
    std::filesystem::path link = std::filesystem::read_symlink(current, error);
    if (error) return fail(os_error_text(error));
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return fail(os_error_text(ELOOP));
}

std::string temporary_prefix(const std::filesystem::path& destination) {
  const std::filesystem::path name = destination.filename();
  std::string prefix = ".";
  prefix.append(name.native(), 0, kTemporaryNameStem);
  prefix.append(kTemporaryMark);
  return prefix;
}

bool is_lower_hex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view digits = name.substr(prefix.size());
  return digits.size() == 2 * kTemporaryRandomBytes && is_lower_hex(digits);
}

// A fresh temporary name beside `destination`; nothing when the random source fails.
std::optional<std::filesystem::path> temporary_name(const std::filesystem::path& destination) {
  auto digits = random_hex(kTemporaryRandomBytes);
  if (!digits) return std::nullopt;
  return destination.parent_path() / (temporary_prefix(destination) + *digits);
}

std::filesystem::path folder_of(const std::filesystem::path& destination) {
  auto folder = destination.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// An unnamed file can be given a name later only through /proc.
bool can_name_unnamed_files() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

struct Temporary {
  UniqueFd file;
  std::filesystem::path name;  // empty for an unnamed file
};

// A new file in the folder of `destination`, created with 0666 as a plain write creates its file (the
// umask and a default ACL apply). The error is the errno of the failed creation.
Result<Temporary, int> create_temporary(const std::filesystem::path& destination) {
  if (can_name_unnamed_files()) {
    UniqueFd file(::open(folder_of(destination).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.is_open()) return Temporary{std::move(file), {}};
    // Older kernels take O_TMPFILE for O_DIRECTORY; some file systems do not have it at all.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno);
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto name = temporary_name(destination);
    if (!name) return fail(EIO);
    UniqueFd file(::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
    if (file.is_open()) return Temporary{std::move(file), std::move(*name)};
    if (errno != EEXIST) return fail(errno);
  }
  return fail(EEXIST);
}

// The replacement keeps the owner (where the process may set it) and the mode of the file it replaces.
Result<void, std::string> take_over_attributes(int fd, const struct stat& replaced) {
  if (replaced.st_uid != ::geteuid() || replaced.st_gid != ::getegid())
    (void)::fchown(fd, replaced.st_uid, replaced.st_gid);
  if (::fchmod(fd, replaced.st_mode & 07777) != 0) return errno_failure();
  return {};
}

// Gives the unnamed file at `fd` a temporary name beside `destination`.
Result<std::filesystem::path, std::string> name_unnamed_file(int fd, const std::filesystem::path& destination) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto name = temporary_name(destination);
    if (!name) return fail(os_error_text(EIO));
    if (::linkat(AT_FDCWD, proc_path(fd).c_str(), AT_FDCWD, name->c_str(), AT_SYMLINK_FOLLOW) == 0)
      return std::move(*name);
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

// In a folder with the sticky bit (such as /tmp) only the owners of the file and of the folder may
// replace the file; whoever may write it can still write it in place.
bool only_owners_may_replace(const std::filesystem::path& destination, const struct stat& replaced) {
  const uid_t user = ::geteuid();
  if (user == 0 || replaced.st_uid == user) return false;
  struct stat folder {};
  return ::stat(folder_of(destination).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
         folder.st_uid != user;
}

void sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.is_open()) (void)::fsync(fd.get());  // makes the new name last
}

// Removes temporary files of `destination` that a killed process left behind: only regular files of
// this user whose names have exactly the temporary pattern.
void remove_stale_temporaries(const std::filesystem::path& destination) {
  const std::string prefix = temporary_prefix(destination);
  const std::filesystem::path folder = folder_of(destination);
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path& path = entries->path();
    if (!is_temporary_name(path.filename().native(), prefix)) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
      (void)::unlink(path.c_str());
  }
}

}  // namespace

Result<ReplacingFile, std::string> ReplacingFile::open(const std::filesystem::path& target) {
  auto destination = link_destination(target);
  if (!destination) return fail(std::move(destination).error());

  // Opening the file for writing, without truncating it, asks the system exactly what a plain write
  // would be allowed. Without O_NONBLOCK a named pipe would hold the open until a reader comes.
  UniqueFd existing(::open(destination->c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat replaced {};
  if (existing.is_open()) {
    if (::fstat(existing.get(), &replaced) != 0) return errno_failure();
    if (!S_ISREG(replaced.st_mode)) {
      const int flags = ::fcntl(existing.get(), F_GETFL);
      if (flags < 0 || ::fcntl(existing.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno_failure();
      return ReplacingFile(std::move(destination).value(), {}, std::move(existing), Kind::InPlace);
    }
  } else if (errno != ENOENT) {
    return errno_failure();
  }

  // The file may be written but not replaced: as a plain write does, it is written where it is.
  const auto write_in_place = [&]() -> Result<ReplacingFile, std::string> {
    if (::ftruncate(existing.get(), 0) != 0) return errno_failure();
    return ReplacingFile(std::move(destination).value(), {}, std::move(existing), Kind::InPlace);
  };
  if (existing.is_open() && only_owners_may_replace(destination.value(), replaced)) return write_in_place();
  auto temporary = create_temporary(destination.value());
  if (!temporary) {
    const int error = temporary.error();
    // Nothing can be made in the folder.
    if (existing.is_open() && (error == EACCES || error == EPERM)) return write_in_place();
    return fail(os_error_text(error));
  }
  if (existing.is_open()) {
    if (auto taken = take_over_attributes(temporary->file.get(), replaced); !taken) {
      if (!temporary->name.empty()) ::unlink(temporary->name.c_str());
      return fail(std::move(taken).error());
    }
  }
  const Kind kind = temporary->name.empty() ? Kind::Unnamed : Kind::Named;
  return ReplacingFile(std::move(destination).value(), std::move(temporary->name), std::move(temporary->file), kind);
}

ReplacingFile::ReplacingFile(std::filesystem::path destination, std::filesystem::path temporary, UniqueFd file,
                             Kind kind)
    : destination_(std::move(destination)), temporary_(std::move(temporary)), file_(std::move(file)), kind_(kind) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      kind_(other.kind_),
      finished_(other.finished_) {
  other.finished_ = true;
}

ReplacingFile::~ReplacingFile() {
  if (finished_) return;
  file_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Result<void, std::string> ReplacingFile::commit() {
  if (finished_) return {};
  if (kind_ == Kind::InPlace) {
    // Pipes and some devices cannot be synced; they keep nothing to put on a disk.
    if (::fdatasync(file_.get()) != 0 && errno != EINVAL && errno != EROFS) return errno_failure();
    finished_ = true;
    return file_.close();
  }
  if (::fdatasync(file_.get()) != 0) return errno_failure();
  if (kind_ == Kind::Unnamed) {
    auto name = name_unnamed_file(file_.get(), destination_);
    if (!name) return fail(std::move(name).error());
    temporary_ = std::move(name).value();
  }
  if (auto closed = file_.close(); !closed) return closed;
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) return errno_failure();
  temporary_.clear();
  finished_ = true;
  sync_folder(folder_of(destination_));
  remove_stale_temporaries(destination_);
  return {};
}

Result<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  auto file = ReplacingFile::open(target);
  if (!file) return fail(std::move(file).error());
  if (auto written = write_all(file->fd(), bytes); !written) return written;
  return file->commit();
}
