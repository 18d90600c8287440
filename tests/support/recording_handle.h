// An AppHandle for tests: records every event and opened URL, runs tasks on threads that it joins when
// it is destroyed, and turns restart into a recorded flag. Known folders come from the environment as
// in the program, so tests point XDG_CONFIG_HOME and XDG_DATA_HOME at temporary folders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.h"

namespace testing_support {

struct RecordedEvent {
  std::string name;
  std::string payload;  // the compact JSON text as emitted

  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(payload); }
};

class RecordingHandle : public framework::AppHandle {
 public:
  ~RecordingHandle() override { join_tasks(); }

  void emit(std::string_view event, std::string json_payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::move(json_payload)});
    }
    changed_.notify_all();
  }

  Result<void, std::string> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_urls_.push_back(url);
    if (open_url_error_) return fail(*open_url_error_);
    return {};
  }

  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.emplace_back(std::move(task));
  }

  [[noreturn]] void restart() override {
    {
      std::lock_guard lock(mutex_);
      restarted_ = true;
    }
    changed_.notify_all();
    // A test never gets here: the program's handle ends the process. Park this thread for good.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  std::optional<std::filesystem::path> executable_dir() const override {
    std::lock_guard lock(mutex_);
    if (executable_dir_) return executable_dir_;
    return framework::AppHandle::executable_dir();
  }

  // --- test controls ---
  void set_executable_dir(std::filesystem::path dir) {
    std::lock_guard lock(mutex_);
    executable_dir_ = std::move(dir);
  }
  void fail_open_url(std::string error) {
    std::lock_guard lock(mutex_);
    open_url_error_ = std::move(error);
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> found;
    for (const auto& event : events_)
      if (event.name == name) found.push_back(event);
    return found;
  }
  std::vector<std::string> opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Waits until `predicate(events)` holds; false after `timeout`.
  bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& predicate,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return predicate(events_); });
  }
  // Waits until an event of that name has been emitted `count` times.
  bool wait_for_event(std::string_view name, size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_for(
        [&](const std::vector<RecordedEvent>& events) {
          size_t seen = 0;
          for (const auto& event : events) seen += event.name == name;
          return seen >= count;
        },
        timeout);
  }

  void join_tasks() {
    std::vector<std::thread> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task.join();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> opened_urls_;
  std::optional<std::string> open_url_error_;
  std::optional<std::filesystem::path> executable_dir_;
  std::vector<std::thread> tasks_;
  bool restarted_ = false;
};

}  // namespace testing_support
