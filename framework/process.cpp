/*
 * Reads this process's command line and executable from /proc, starts a successor for a restart,
 * and ends the process. The two sides of a restart meet in one environment variable:
 * start_restarted sets it for the child alone, and the child's take_restart_mark reads and removes
 * it, so a second call there answers false.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "file_read.h"
#include "leak_check.h"

extern char** environ;

namespace framework {
namespace {

constexpr const char* kRestartMark = "REZAZ_RESTARTED";

// The pointers lead into `texts`, which must outlive them unchanged; the closing null is how
// posix_spawn finds the end of argv and envp.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> environment_with_mark() {
  std::vector<std::string> environment;
  std::string prefix = std::string(kRestartMark) + "=";
  // A mark already in this environment is left out, so the child gets exactly one.
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.emplace_back(*entry);
  environment.push_back(prefix + "1");
  return environment;
}

}  // namespace

std::vector<std::string> process_arguments() {
  auto read = read_regular_file("/proc/self/cmdline");
  const std::string all = read ? std::move(read).value() : std::string();
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < all.size()) {
    // Each argument ends with a NUL, so "a\0\0b\0" gives "a", "" and "b": empty arguments are
    // kept.
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

bool start_restarted(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv_texts = arguments;
  if (argv_texts.empty()) argv_texts.push_back(executable.string());
  std::vector<std::string> env_texts = environment_with_mark();
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  // Blocked and ignored signals would otherwise carry over into the new program; it starts with
  // none blocked and all at their defaults.
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = 0;
  int status = posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno. The child is not waited for.
  return status == 0;
}

bool take_restart_mark() {
  const char* mark = std::getenv(kRestartMark);
  // Compared before the variable is removed, since `mark` points into the environment.
  bool restarted = mark != nullptr && std::strcmp(mark, "1") == 0;
  ::unsetenv(kRestartMark);
  return restarted;
}

void end_process(int status) {
  // _exit does not write out stdio buffers, so buffered output would be lost without this.
  std::fflush(nullptr);
  // Detached threads (the worker, telemetry) may still run: end without running static destructors
  // under them. The exit handlers are skipped with them, so a sanitizer build checks for leaks here.
  check_leaks_now();
  ::_exit(status);
}

}  // namespace framework
