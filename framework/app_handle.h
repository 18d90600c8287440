// The narrow handle through which the application reaches the framework: events to the page, the
// managed shared state, the known folders, the URL opener, background tasks and restart. The GTK window
// implements it for the program; tests use a recording implementation. Nothing here includes GTK.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "result.h"

namespace framework {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Broadcasts an event with a compact JSON payload to the page. Callable from any thread; events are
  // delivered on the main thread in the order emitted. A failure to deliver is ignored.
  virtual void emit(std::string_view event, std::string json_payload) = 0;

  // Opens an https address in the default browser; the error is the opener's text.
  virtual Result<void, std::string> open_url(const std::string& url) = 0;

  // Runs `task` on the task runner, detached.
  virtual void spawn(std::function<void()> task) = 0;

  // Starts the same executable with the same arguments and ends this process with exit code 0.
  [[noreturn]] virtual void restart() = 0;

  // Shows the window with that label and gives it the input focus; false when there is no such
  // window. Main thread only.
  virtual bool present_window(std::string_view label) {
    (void)label;
    return false;
  }

  // The folder of the running executable, when it can be found.
  virtual std::optional<std::filesystem::path> executable_dir() const;

  // Known folders joined with the application identifier; nothing when they cannot be resolved
  // (the framework's text for that is "unknown path").
  std::optional<std::filesystem::path> app_config_dir() const;
  std::optional<std::filesystem::path> app_local_data_dir() const;

  // Managed state, keyed by type. Registered once; looked up from any thread.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(state_mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(state_mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

inline constexpr std::string_view kUnknownPath = "unknown path";

}  // namespace framework
