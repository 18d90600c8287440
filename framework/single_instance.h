// The single-instance guard: an abstract unix-domain socket whose name is made from the application
// identifier, the user id and the folders the instance works in. The first process binds it and keeps
// it; a later start connects, hands over its arguments and working folder, waits for the
// acknowledgement and ends. Both sides check that the peer runs under the same user id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "file_descriptor.h"
#include "result.h"

namespace framework {

struct Handover {
  std::vector<std::string> args;  // the new process's arguments, its program path excluded
  std::string cwd;
};

// The socket name, without the leading NUL of the abstract namespace. `scope` distinguishes instances
// that share nothing (another settings or data folder): the same scope gives the same name.
std::string instance_socket_name(std::string_view identifier, uid_t uid, std::string_view scope);

// The scope of this process: its settings and data folders (the known folders joined with `identifier`),
// resolved, so that every spelling of the same two folders (a trailing separator, "//", ".", "..", a
// symbolic link) gives the same scope. A folder that cannot be resolved counts as empty.
std::string instance_scope(std::string_view identifier);

// The bound guard of the running instance. Handovers are accepted on a thread of its own once
// `serve` is called; the guard is released when the object goes (or the process ends).
class InstanceGuard {
 public:
  explicit InstanceGuard(UniqueFd listener);
  ~InstanceGuard();
  InstanceGuard(InstanceGuard&&) noexcept;
  InstanceGuard& operator=(InstanceGuard&&) = delete;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Calls `on_handover` on the guard's thread for each accepted handover, after acknowledging it.
  Result<void, std::string> serve(std::function<void(Handover)> on_handover);

 private:
  UniqueFd listener_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  std::thread acceptor_;
};

// The running instance has the handover: this process should end with status 0.
struct HandedOver {};

// No guard could be set up (no socket, say) and no running instance was seen: the caller goes on
// without one.
struct Unguarded {
  std::string reason;
};

using GuardOutcome = std::variant<InstanceGuard, HandedOver, Unguarded>;

// Takes the guard, or hands `handover` to the instance that holds it. With a positive
// `wait_for_release` (a restart) the guard is first retried for that long, so that the ending
// instance is not taken for a running one. The error means that another process holds the guard and
// did not take the handover (another user's process, or one that does not answer).
Result<GuardOutcome, std::string> acquire_instance_guard(const std::string& name, const Handover& handover,
                                                         std::chrono::milliseconds wait_for_release = {});

}  // namespace framework
