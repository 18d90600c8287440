// File handles with one owner, and a file that replaces another only once it is completely written.
// Every error is the operating system's text ("No such file or directory (os error 2)").
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

// An open file descriptor, closed when the owner ends.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release();
  void reset();
  // Closes the file and reports what close says (a late write error shows up here).
  Result<void, std::string> close();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added.
Result<UniqueFd, std::string> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Writes all of `data`, retrying short writes.
Result<void, std::string> write_all(int fd, std::string_view data);

// Waits until the file's data is on the disk.
Result<void, std::string> sync_to_disk(int fd);

// Copies the rest of `from` into `to`.
Result<void, std::string> copy_contents(int from, int to);

// A new file in the folder of `target` under a temporary name, for content written piece by piece.
// `commit` moves it over `target`, so readers see either the old content or the whole new one; without
// a commit the temporary file is removed. A `target` that is a symbolic link is replaced where the link
// points.
class ReplacingFile {
 public:
  // A new file gets the usual permissions; an existing target keeps its own.
  static Result<ReplacingFile, std::string> create(const std::filesystem::path& target);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ~ReplacingFile();

  int fd() const { return fd_.get(); }
  Result<void, std::string> commit();

 private:
  ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
  bool done_ = false;
};
