/*
 * Starts child processes, collects what they print, and builds on that to run single commands and
 * to bring up an X server with a session bus. A reader thread splits the piped output into lines,
 * which callers read under mutex_ and wait for through changed_. Xvfb and the bus instead report
 * one line on descriptor 3, which the VirtualDisplay constructor waits for before it goes on. A
 * child's process group is killed before its reader is joined, since the reader ends only when the
 * pipe closes.
 */
#include "gui_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

extern char** environ;

namespace gui_testing {
namespace {

using Clock = std::chrono::steady_clock;

// Later entries win, so an override replaces an inherited value. Each text is split at its first
// equals sign: "A=b=c" gives the name A and the value "b=c". Entries without one are dropped.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& text : overrides) {
    auto equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  std::vector<std::string> merged;
  for (const auto& [name, value] : values) merged.push_back(name + "=" + value);
  return merged;
}

// The result points into `texts`, which must stay alive and unchanged while it is used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Starts argv with its standard output on `out_fd` (and `extra_fd` as descriptor 3 when given).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int out_fd,
            int extra_fd, const std::filesystem::path& folder) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = merged_environment(environment);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The actions run in the child in this order. A duplicate made by dup2 does not inherit
  // close-on-exec, so the chosen descriptors survive although the pipes are opened with that flag.
  // Closing then starts at 4 if descriptor 3 is in use, otherwise at 3; standard error stays
  // inherited.
  posix_spawn_file_actions_adddup2(&actions, null_in, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, extra_fd >= 0 ? 4 : 3);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group whose id is the child's own pid, which is what lets the destructor
  // kill the group through -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, arg_pointers.data(), env_pointers.data()) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(null_in);
  return pid;
}

// Reads one line of a descriptor (the display number Xvfb writes, the bus address), with a time-out.
std::string read_line(int fd, milliseconds timeout) {
  std::string line;
  auto deadline = Clock::now() + timeout;
  // Non-blocking reads keep a silent writer from holding the loop past the deadline. End of file
  // returns what has arrived so far, but a time-out returns an empty text and drops a partial
  // line.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  while (Clock::now() < deadline) {
    char c;
    ssize_t got = ::read(fd, &c, 1);
    if (got == 1) {
      if (c == '\n') return line;
      line += c;
    } else if (got == 0) {
      return line;
    } else {
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<Child> Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                    const std::filesystem::path& folder) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  std::unique_ptr<Child> child(new Child());
  // The parent's write end is closed right after the spawn. If it stayed open, read_output would
  // never see the end of the output.
  child->pid_ = spawn(argv, environment, fds[1], -1, folder);
  ::close(fds[1]);
  if (child->pid_ < 0) {
    ::close(fds[0]);
    return nullptr;
  }
  // The thread uses the raw pointer, which stays valid because the destructor joins it. From here
  // on the thread owns the descriptor and closes it.
  child->reader_ = std::thread([raw = child.get(), fd = fds[0]] { raw->read_output(fd); });
  return child;
}

std::unique_ptr<Child> Child::start_with_descriptor(const std::vector<std::string>& argv, int descriptor) {
  std::unique_ptr<Child> child(new Child());
  // A failed spawn is not reported here: the object is returned with pid_ at -1.
  child->pid_ = spawn(argv, {}, -1, descriptor, {});
  return child;
}

void Child::read_output(int fd) {
  // Reads do not end at line boundaries, so the rest is kept for the next one: "ab\ncd" followed
  // by "e\n" gives "ab" and "cde".
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, end));
      }
      changed_.notify_all();
      pending.erase(0, end + 1);
    }
  }
  if (!pending.empty()) {  // a last line without its line feed
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending);
    }
    changed_.notify_all();
  }
  ::close(fd);
}

Child::~Child() {
  // With pid_ at -1, -pid_ would address process 1. A set status_ means that wait_exit has already
  // reaped the child, so it must not be waited for again.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);  // the whole group: a restarted program too
    if (!status_) ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
}

std::optional<std::string> Child::wait_for_line(const std::string& prefix, milliseconds timeout, size_t skip) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // The condition is tested before the first wait, so a line that has already arrived is found at
  // once. Each test scans from the first line; with `skip` 1 the second match is returned.
  changed_.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const auto& line : lines_) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      if (seen++ == skip) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::string> Child::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<int> Child::wait_exit(milliseconds timeout) {
  // A process can be reaped only once, so the status is kept for later calls. An end by signal
  // gives 128 plus its number: SIGKILL, 9, gives 137.
  if (status_) return status_;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

void Child::wait_output_end() {
  if (reader_.joinable()) reader_.join();
}

CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                          milliseconds timeout) {
  CommandResult result;
  auto child = Child::start(argv, environment);
  if (!child) return result;
  auto status = child->wait_exit(timeout);
  result.status = status.value_or(-1);
  // After a time-out the program still holds the pipe and waiting for its end could hang, so only
  // the lines so far are taken and the child's destructor kills it.
  if (status) child->wait_output_end();
  for (const auto& line : child->lines()) result.output += line + "\n";
  return result;
}

VirtualDisplay::VirtualDisplay(const std::filesystem::path& folder) {
  int display_pipe[2];
  if (::pipe2(display_pipe, O_CLOEXEC) != 0) return;
  // With -displayfd Xvfb picks a free display itself and writes its number to the descriptor.
  xvfb_ = Child::start_with_descriptor({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1600x900x24"},
                                       display_pipe[1]);
  ::close(display_pipe[1]);
  std::string number = read_line(display_pipe[0], milliseconds(20000));
  ::close(display_pipe[0]);
  // Without a display no bus is started, and ready() stays false.
  if (number.empty()) return;
  display_ = ":" + number;

  int bus_pipe[2];
  if (::pipe2(bus_pipe, O_CLOEXEC) != 0) return;
  std::filesystem::create_directories(folder);
  std::string address = "unix:path=" + (folder / "session-bus").string();
  bus_ = Child::start_with_descriptor(
      {"dbus-daemon", "--config-file=" SESSION_BUS_CONFIG, "--nofork", "--nopidfile", "--address=" + address,
       "--print-address=3"},
      bus_pipe[1]);
  ::close(bus_pipe[1]);
  bus_address_ = read_line(bus_pipe[0], milliseconds(20000));
  ::close(bus_pipe[0]);
}

VirtualDisplay::~VirtualDisplay() {
  bus_.reset();
  xvfb_.reset();
}

std::vector<std::string> VirtualDisplay::environment() const {
  return {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "NO_AT_BRIDGE=1"};
}

std::vector<std::string> isolated_environment(const std::filesystem::path& folder, const VirtualDisplay& display) {
  for (const char* name : {"config", "data", "cache", "runtime"}) std::filesystem::create_directories(folder / name);
  // This replaces the mode with 0700, because a runtime directory is expected to be accessible to
  // its owner alone.
  std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
  auto environment = display.environment();
  environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
  environment.push_back("XDG_DATA_HOME=" + (folder / "data").string());
  environment.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
  environment.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime").string());
  return environment;
}

}  // namespace gui_testing
