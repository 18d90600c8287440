/*
 * Turns messages from the page's script into command calls and carries each answer back to the
 * promise that waits for it. handle() wraps the reply in a shared PendingReply, checks the address
 * the view shows, parses the message and passes a CommandCall to the route. Copies of the call's
 * answer function share that one PendingReply: the first answer wins, and when the last copy goes
 * without one, its destructor rejects. Replies are returned on the main thread, at once or posted
 * there.
 */
#include "command_bridge.h"

#include <atomic>
#include <memory>

#include "app_origin.h"
#include "command_post.h"
#include "gobject_ptr.h"
#include "main_thread.h"
#include "web_window.h"

namespace framework {
namespace {

constexpr const char* kUnanswered = "the command ended without an answer";

void return_reply(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const std::string& body) {
  if (ok) {
    GObjectPtr<JSCValue> value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context, body.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(reply, body.c_str());
  }
}

// One call's way back to the page. Answered at most once; a call dropped without an answer is
// rejected, so that no promise of the page waits for ever.
class PendingReply {
 public:
  // WebKit lends the reply only for the signal; this reference lets the answer come later and is
  // dropped after delivery.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(GObjectPtr<JSCContext>::share(context)) {}

  ~PendingReply() {
    if (!answered_.exchange(true)) send(false, kUnanswered);
    else release();
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, std::string body) {
    // The atomic exchange lets one caller through, even when two threads answer together.
    if (answered_.exchange(true)) return;
    send(ok, std::move(body));
  }

 private:
  // Hands the reply and the context over to the main thread, which answers and lets them go.
  void send(bool ok, std::string body) {
    // The closure must own the reply and the context, because this object may be gone before the
    // main thread runs it.
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    auto context = std::move(context_);
    auto deliver = [reply, context = std::move(context), ok, body = std::move(body)] {
      return_reply(reply, context.get(), ok, body);
      webkit_script_message_reply_unref(reply);
    };
    if (on_main_thread()) deliver();
    else post_to_main_thread(std::move(deliver));
  }
  void release() {
    if (reply_ == nullptr) return;
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    post_to_main_thread([reply] { webkit_script_message_reply_unref(reply); });
  }

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

}  // namespace

CommandBridge::CommandBridge(WebKitUserContentManager* manager, Route route)
    : manager_(manager), route_(std::move(route)) {
  // Connected before the handler is registered, so no message arrives unheard. The detail after
  // "::" must equal kBridgeHandlerName.
  handler_id_ = g_signal_connect(manager_, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kBridgeHandlerName, nullptr);
}

CommandBridge::~CommandBridge() {
  webkit_user_content_manager_unregister_script_message_handler(manager_, kBridgeHandlerName);
  g_signal_handler_disconnect(manager_, handler_id_);
}

void CommandBridge::attach(const WebWindow* window) { window_ = window; }

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  static_cast<CommandBridge*>(self)->handle(message, reply);
  return TRUE;
}

void CommandBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Made first so that each exit below answers; shared because std::function needs a copyable
  // callable.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  // Read anew for each message, since the view may have navigated; with no window or view attached
  // the call is rejected.
  WebKitWebView* view = window_ ? window_->view() : nullptr;
  const char* shown = view ? webkit_web_view_get_uri(view) : nullptr;
  if (shown == nullptr || !is_app_address(shown)) {
    pending->answer(false, "commands are only taken from the application's page");
    return;
  }
  GCharPtr text(jsc_value_to_json(message, 0));
  auto post = read_command_post(text ? text.get() : "");
  if (!post) {
    pending->answer(false, "malformed command message");
    return;
  }
  CommandCall call;
  call.name = std::move(post->name);
  call.args = std::move(post->args);
  call.answer = [pending](bool ok, std::string body) { pending->answer(ok, std::move(body)); };
  route_(std::move(call));
}

}  // namespace framework
