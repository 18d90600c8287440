// The command bridge: the page posts {cmd, args} to the script message handler "ipc"; each post
// becomes a CommandCall whose answer resolves the page's promise with the result's JSON text or
// rejects it with the error text. Answers may come from any thread and are returned on the main one.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "command.h"

namespace framework {

class WebWindow;

inline constexpr const char* kBridgeHandlerName = "ipc";

class CommandBridge {
 public:
  using Route = std::function<void(CommandCall call)>;

  // Registers "ipc" on `manager`; calls are passed to `route` on the main thread, but only while the
  // attached window's view shows a page of the application's own origin (is_app_address).
  CommandBridge(WebKitUserContentManager* manager, Route route);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  void attach(const WebWindow* window);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  WebKitUserContentManager* manager_;  // owned by the view's creator, outlives the bridge
  Route route_;
  const WebWindow* window_ = nullptr;
  gulong handler_id_ = 0;
};

}  // namespace framework
