/*
 * Opens a path first and judges it afterwards: the checks run on the open descriptor, so the file
 * that passed them is the one read, whatever happens to the path meanwhile. The whole-file reader
 * takes its descriptor from open_regular_file, tests the reported size, then reads in 64 KiB
 * pieces until the end. On a failure the descriptor's owner closes it.
 */
#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os_error.h"

Result<UniqueFd, std::string> open_regular_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.is_open()) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotARegularFile));
  // A regular file never blocks; the flag is dropped so that the descriptor behaves as usual.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return file;
}

Result<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return fail(std::move(file).error());
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return fail(os_error_text(errno));
  if (static_cast<uintmax_t>(info.st_size) > kMaxWholeFileBytes) return fail(std::string(kFileTooLarge));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file->get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) return content;
    // Tested before appending, because the file can have grown since fstat: exactly 67108864 bytes
    // pass, one more is refused.
    if (content.size() + static_cast<size_t>(got) > kMaxWholeFileBytes) return fail(std::string(kFileTooLarge));
    content.append(buffer, static_cast<size_t>(got));
  }
}
