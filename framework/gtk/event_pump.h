// Events to the page: queued from any thread, handed to window.__rezazEmit(name, payload) on the main
// thread in the order they were emitted. Events emitted while the page is still loading wait until it
// reports that it has loaded (its listeners are in place by then), so that the first reports, such
// as the engine's state at start-up, are not lost.
#pragma once

#include <webkit2/webkit2.h>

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

  // The page has loaded: deliver what waited for it. A new load of the view waits again.
  void page_loaded();

  // At most this many events wait for a page that is still loading; older ones are dropped.
  static constexpr size_t kMaxWaiting = 1000;

  void emit(std::string_view name, std::string json_payload);

 private:
  void deliver_queued();
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool drain_posted_ = false;
  const WebWindow* window_ = nullptr;  // main thread only
  bool page_loaded_ = false;           // under mutex_
};

}  // namespace framework
