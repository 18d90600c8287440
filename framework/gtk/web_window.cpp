/*
 * Sets up the browser window in three steps that must run in order: the constructor prepares the
 * web context and the content manager, build creates the window and a view from them, and
 * load_page sends the view to the start page. The user or the page can close the window at any
 * moment. The destroy signal therefore clears both raw pointers, and loading and destruction test
 * them before use.
 */
#include "web_window.h"

#include <cstdio>
#include <string>

#include "app_scheme.h"
#include "application.h"

namespace framework {
namespace {

// Navigation stays on the page's own origin; no other window is ever opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    // TRUE tells WebKit that the decision has been made, so its default handler does not run.
    return TRUE;
  }
  // Decisions about responses are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without an address is refused like a foreign one.
  if (uri != nullptr && is_app_address(uri)) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page asked to close (window.close(), or WebDriver closing the window): the window goes.
void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

}  // namespace

WebWindow::WebWindow(WebWindowSpec spec) : spec_(std::move(spec)) {
  context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  // This has to be set before the context starts its first web process.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context_.get(), spec_.page_files, spec_.content_security_policy);
  if (spec_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_manager_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The script is injected only into pages that match this pattern, so a document from another
  // origin does not receive the configuration.
  const std::string page_pattern = std::string(kAppOrigin) + "/*";
  const char* allowed[] = {page_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(spec_.config_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  // The manager keeps its own reference to the script, so the local one is released right after.
  webkit_user_content_manager_add_script(content_manager_.get(), script);
  webkit_user_script_unref(script);
}

WebWindow::~WebWindow() {
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  if (window_ != nullptr) {
    // Disconnected first, so that destroying the window does not call on_destroy for an object
    // that is already being torn down.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void WebWindow::build(GtkApplication* application) {
  const WindowConfig& config = *spec_.window;
  GtkWidget* window = gtk_application_window_new(application);
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  // The mask passed below makes GTK read only the two minimum fields of the hints.
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  // The context and the content manager can be set only while the view is being constructed, hence
  // g_object_new with properties.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                            content_manager_.get(), "settings", settings,
                                            "is-controlled-by-automation", spec_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  view_ = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
}

void WebWindow::load_page() {
  if (view_ == nullptr) return;
  // The page is named without a leading slash: index.html becomes the app origin followed by
  // /index.html.
  std::string address = std::string(kAppOrigin) + "/" + spec_.window->page;
  webkit_web_view_load_uri(view_, address.c_str());
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
}

void WebWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->spec_.application_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that cannot be read stay 0: "2.5" gives 2, 5 and 0, while "1.4.2-beta" gives 1, 4 and 2.
  std::sscanf(self->spec_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

// Hands the driver the view that build already made instead of creating another; the result is
// null once the window is gone.
WebKitWebView* WebWindow::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<WebWindow*>(data)->view_;
}

}  // namespace framework
