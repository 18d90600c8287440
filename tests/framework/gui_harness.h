// What the window tests need around the real program: a private X display with its own session bus,
// and child processes whose standard output is read line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gui_testing {

using std::chrono::milliseconds;

// A started process in a process group of its own; everything left of the group is killed when the
// object goes. Processes it starts (a restarted program) share its output pipe and its group.
class Child {
 public:
  // `environment` entries "NAME=value" replace or add to this process's environment.
  static std::unique_ptr<Child> start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                      const std::filesystem::path& folder = {});
  // Starts argv with `descriptor` as its descriptor 3 and its output not read (Xvfb, the bus).
  static std::unique_ptr<Child> start_with_descriptor(const std::vector<std::string>& argv, int descriptor);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The first line beginning with `prefix` after the first `skip` such lines; nothing on time-out.
  std::optional<std::string> wait_for_line(const std::string& prefix, milliseconds timeout, size_t skip = 0);
  std::vector<std::string> lines() const;

  // The exit status once the process has ended; nothing if it still runs after `timeout`.
  std::optional<int> wait_exit(milliseconds timeout);
  // Waits until every writer of the output pipe is gone (the process and what it started).
  void wait_output_end();

 private:
  Child() = default;
  void read_output(int fd);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Runs a command to its end: its exit status and standard output.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                          milliseconds timeout = milliseconds(20000));

// Xvfb on a free display number and a session bus whose socket lies in `folder`.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::filesystem::path& folder);
  ~VirtualDisplay();

  bool ready() const { return !display_.empty() && !bus_address_.empty(); }
  // DISPLAY, DBUS_SESSION_BUS_ADDRESS and NO_AT_BRIDGE for the processes that use the display.
  std::vector<std::string> environment() const;

 private:
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> bus_;
  std::string display_;
  std::string bus_address_;
};

// Private known folders below `folder` ("config", "data", "cache", "runtime"), plus the display.
std::vector<std::string> isolated_environment(const std::filesystem::path& folder, const VirtualDisplay& display);

}  // namespace gui_testing
