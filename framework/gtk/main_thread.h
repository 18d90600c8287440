// Running work on the main thread, the thread of the window's event loop.
#pragma once

#include <functional>

namespace framework {

// Queues `work` for the main thread's event loop; runs in the order posted. Callable from any thread.
void post_to_main_thread(std::function<void()> work);

// True on the thread that runs the window's event loop.
bool on_main_thread();

}  // namespace framework
