// The running process as the framework sees it: its arguments and executable, restart and the end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace framework {

// The command line of this process, its program path first, as it was given (/proc/self/cmdline).
std::vector<std::string> process_arguments();

// The executable file of this process; nothing when /proc cannot tell.
std::optional<std::filesystem::path> executable_path();

// Starts `executable` with `arguments` (its program path first) and the mark that tells the new
// process it was started by a restart; true when it started. Descriptors other than standard input,
// output and error are not inherited.
bool start_restarted(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// True when this process was started by start_restarted; the mark is removed from the environment so
// that processes started from here do not inherit it.
bool take_restart_mark();

// Ends this process at once with `status`, the standard streams flushed. Detached threads (the worker,
// telemetry) may still run, so no static destructor runs under them.
[[noreturn]] void end_process(int status);

}  // namespace framework
