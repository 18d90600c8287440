// Events to the page: queued from any thread, handed to window.__rezazEmit(name, payload) on the main
// thread in the order they were emitted.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace framework {

class EventPump {
 public:
  // The view that receives the events; set once on the main thread. Events before it are dropped.
  void attach(WebKitWebView* view);

  void emit(std::string_view name, std::string json_payload);

 private:
  void deliver_queued();

  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool drain_posted_ = false;
  WebKitWebView* view_ = nullptr;  // main thread only; the window owns the view
};

}  // namespace framework
