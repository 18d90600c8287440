// The window and its web view: an ephemeral web context with the web process sandbox on, the app://
// scheme, a user script that sets window.__rezazConfig before the page runs, navigation limited to
// the page's own origin, and (for automation) the hooks WebKitWebDriver needs.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <span>
#include <string>

#include "embedded_file.h"
#include "gobject_ptr.h"

namespace framework {

struct WindowConfig;

struct WebWindowSpec {
  const WindowConfig* window = nullptr;
  std::span<const EmbeddedFile> page_files;
  const std::string* content_security_policy = nullptr;  // must outlive the window
  std::string config_script;                             // run at document start of the page
  bool automation = false;
  std::string application_name;
  std::string version;
};

class WebWindow {
 public:
  // The content manager comes first, so that the command bridge can register on it before the page
  // loads; `build` then makes the view and the window.
  explicit WebWindow(WebWindowSpec spec);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  WebKitUserContentManager* content_manager() const { return content_manager_.get(); }
  void build(GtkApplication* application);
  void load_page();

  // Null once the window is gone.
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);

  WebWindowSpec spec_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels
  WebKitWebView* view_ = nullptr;
};

}  // namespace framework
