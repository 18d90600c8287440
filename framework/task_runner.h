// The task runner behind AppHandle::spawn: every task runs on a thread of its own, detached, so that a
// task that waits on the network never holds up another one.
#pragma once

#include <functional>

namespace framework {

// Starts `task` on a new detached thread. False when no thread could be started; the task is then
// dropped without running (whatever it owns is released on this thread).
bool spawn_task(std::function<void()> task);

}  // namespace framework
