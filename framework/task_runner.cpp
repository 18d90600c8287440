/*
 * Gives each task a detached thread and catches what it throws, since an exception leaving a
 * thread's function would end the whole process. A failure is written to standard error and does
 * not reach the caller.
 */
#include "task_runner.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace framework {
namespace {

void run_guarded(const std::function<void()>& task) {
  // Linux takes at most 15 bytes for a thread name; a longer one is refused.
  pthread_setname_np(pthread_self(), "rezaz-task");
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "task failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "task failed\n");
  }
}

}  // namespace

bool spawn_task(std::function<void()> task) {
  try {
    std::thread([task = std::move(task)] { run_guarded(task); }).detach();
    return true;
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "could not start a task: %s\n", error.what());
    return false;
  }
}

}  // namespace framework
