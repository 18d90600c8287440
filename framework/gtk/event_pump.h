// Events to the page: queued from any thread, handed to window.__rezazEmit(name, payload) on the main
// thread in the order they were emitted.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace framework {

class WebWindow;

class EventPump {
 public:
  // The window whose view receives the events; set once on the main thread. Events while there is
  // no view (before it, or after the window was closed) are dropped.
  void attach(const WebWindow* window);

  void emit(std::string_view name, std::string json_payload);

 private:
  void deliver_queued();

  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool drain_posted_ = false;
  const WebWindow* window_ = nullptr;  // main thread only
};

}  // namespace framework
