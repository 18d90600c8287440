#include "event_pump.h"

#include "main_thread.h"
#include "web_window.h"

namespace framework {
namespace {

// The payload travels as a string argument and is parsed by the page, so no text of it is ever
// evaluated as script.
constexpr const char* kDeliverScript =
    "if (typeof window.__rezazEmit === 'function') window.__rezazEmit(name, JSON.parse(payload));";

}  // namespace

void EventPump::attach(const WebWindow* window) {
  window_ = window;
  if (WebKitWebView* view = window_ ? window_->view() : nullptr)
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void EventPump::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_STARTED) return;
  auto* pump = static_cast<EventPump*>(self);
  std::lock_guard lock(pump->mutex_);
  pump->page_loaded_ = false;
}

void EventPump::page_loaded() {
  {
    std::lock_guard lock(mutex_);
    page_loaded_ = true;
  }
  deliver_queued();
}

void EventPump::emit(std::string_view name, std::string json_payload) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::string(name), std::move(json_payload));
    if (!page_loaded_ && queue_.size() > kMaxWaiting) queue_.pop_front();
    post = !drain_posted_;
    drain_posted_ = true;
  }
  if (post) post_to_main_thread([this] { deliver_queued(); });
}

void EventPump::deliver_queued() {
  WebKitWebView* view = window_ ? window_->view() : nullptr;
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(mutex_);
    drain_posted_ = false;
    if (view != nullptr && !page_loaded_) return;  // kept until the page has loaded
    batch.swap(queue_);
  }
  if (view == nullptr) return;
  for (auto& [name, payload] : batch) {
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
        !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr))
      continue;  // not a JSON text: nothing the page could parse
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "name", "s", name.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
    // Calls on one view reach its page in the order they are made.
    webkit_web_view_call_async_javascript_function(view, kDeliverScript, -1, g_variant_dict_end(&arguments),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace framework
