// Running a process short of file descriptors: which ones it has open, and a lowered limit that leaves
// it an exact number of free ones for the life of an object.
#pragma once

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace testing_support {

// The descriptors this process has open (not counting the one that lists them).
inline std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return fds;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(listing)) fds.push_back(fd);
  }
  ::closedir(listing);
  return fds;
}

// Lowers this process's descriptor limit so that exactly `free_descriptors` more can be opened (the
// descriptors open above the limit stay usable), and puts the old limit back at the end.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(int free_descriptors) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    auto open = open_descriptors();
    rlim_t limit = 0;
    for (int left = free_descriptors; left > 0; ++limit)
      if (std::find(open.begin(), open.end(), static_cast<int>(limit)) == open.end()) --left;
    while (std::find(open.begin(), open.end(), static_cast<int>(limit)) != open.end()) ++limit;
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    applied_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~ScopedDescriptorLimit() { restore(); }
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

  bool applied() const { return applied_; }
  void restore() {
    if (applied_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    applied_ = false;
  }

  // For a child process after fork: the whole limit again.
  static void lift() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }

 private:
  rlimit saved_{};
  bool applied_ = false;
};

}  // namespace testing_support
