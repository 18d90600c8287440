// Polls a condition that another thread makes true.
#pragma once

#include <chrono>
#include <thread>

// The condition is tested before the deadline, so it runs at least once even with a zero timeout.
// False means time ran out.
template <class Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
