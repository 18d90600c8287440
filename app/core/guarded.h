// A value behind its own lock. The lock is held only while the value is copied, compared or replaced,
// never across I/O, a channel send or an event emit, so callers never hold two such locks at once.
#pragma once

#include <mutex>
#include <utility>

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `change(value)` under the lock and returns what it returns; `change` must be quick.
  template <class F>
  auto update(F&& change) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(change)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};
