// Runs a piece of a test in a forked child process: to give it a deadline (a piece that would block
// for ever is killed instead of holding up the whole test run), and to run it as an ordinary user.
// Tests run as root in CI, and root passes every permission check; as root the child drops to
// "nobody", so that permission bits are checked as a user meets them.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// The user an unprivileged child runs as: "nobody" when the tests run as root, else the tests' own.
inline uid_t unprivileged_uid() {
  if (::geteuid() != 0) return ::geteuid();
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? nobody->pw_uid : 65534;
}
inline gid_t unprivileged_gid() {
  if (::geteuid() != 0) return ::getegid();
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? nobody->pw_gid : 65534;
}

// Lets an unprivileged child reach what lies below `folder` (a test's temporary folder is the creator's
// alone).
inline void open_to_unprivileged(const std::filesystem::path& folder) { (void)::chmod(folder.c_str(), 0755); }

// Makes `path` belong to the unprivileged user (nothing to do when the tests do not run as root).
inline void give_to_unprivileged(const std::filesystem::path& path) {
  if (::geteuid() == 0) (void)::lchown(path.c_str(), unprivileged_uid(), unprivileged_gid());
}

namespace child_detail {

inline std::optional<std::string> run(const std::function<std::string()>& piece, bool unprivileged,
                                      unsigned deadline_seconds) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(channel[0]);
    ::alarm(deadline_seconds);
    if (unprivileged && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_gid()) != 0 || ::setuid(unprivileged_uid()) != 0 ||
          ::geteuid() == 0)
        ::_exit(2);
    }
    const std::string answer = piece();
    size_t done = 0;
    while (done < answer.size()) {
      const ssize_t put = ::write(channel[1], answer.data() + done, answer.size() - done);
      if (put <= 0) ::_exit(3);
      done += static_cast<size_t>(put);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

}  // namespace child_detail

// The text `piece` returned in a child process; nothing when the child did not end normally within
// the deadline.
inline std::optional<std::string> run_in_child(const std::function<std::string()>& piece,
                                               unsigned deadline_seconds = 20) {
  return child_detail::run(piece, false, deadline_seconds);
}

// The same, with the child running as the unprivileged user (nothing also when it cannot become it).
inline std::optional<std::string> run_unprivileged(const std::function<std::string()>& piece,
                                                   unsigned deadline_seconds = 20) {
  return child_detail::run(piece, true, deadline_seconds);
}

}  // namespace testing_support
