// An open file descriptor with one owner, and the write loop every writer of the program uses. Every
// error is the operating system's text ("No space left on device (os error 28)").
#pragma once

#include <string>
#include <string_view>

#include "result.h"

// Closed when the owner ends.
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

// Writes all of `data`, retrying short and interrupted writes.
Result<void, std::string> write_all(int fd, std::string_view data);
