#include "runtime.h"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include <nlohmann/json.hpp>

#include "json_form.h"
#include "main_thread.h"
#include "page_paths.h"
#include "process.h"
#include "task_runner.h"
#include "url_opener.h"
#include "url_scope.h"

namespace framework {
namespace {

constexpr std::string_view kAssetOriginMark = "{asset_origin}";
constexpr const char* kScriptedDialogsVariable = "REZAZ_AUTOMATION_DIALOGS";

std::string with_asset_origin(std::string policy, const std::string& origin) {
  for (size_t at = policy.find(kAssetOriginMark); at != std::string::npos; at = policy.find(kAssetOriginMark, at)) {
    policy.replace(at, kAssetOriginMark.size(), origin);
    at += origin.size();
  }
  return policy;
}

}  // namespace

Runtime::Runtime(RuntimeParts parts) : parts_(std::move(parts)) {}

Runtime::~Runtime() {
  drops_.reset();
  dialogs_.reset();
  bridge_.reset();
  window_.reset();
  assets_.reset();
}

void Runtime::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  GtkApplication* application = gtk_application_new(parts_.config.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), this);
  // A request to end (logout, shutdown, Ctrl+C in a terminal) closes the window like the user does,
  // so that the exit event and its handling still come.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_request, this);
  // GApplication gets no arguments: the program's own are not GTK options or files to open.
  int status = g_application_run(G_APPLICATION(application), 0, nullptr);
  // The window is gone: a start from now on is a new instance, not a second one.
  parts_.guard.reset();
  if (on_run_event_) on_run_event_(*this, RunEvent::Exit);
  end_process(status);
}

gboolean Runtime::on_end_request(gpointer data) {
  auto* self = static_cast<Runtime*>(data);
  if (self->window_ && self->window_->window() != nullptr) gtk_widget_destroy(GTK_WIDGET(self->window_->window()));
  else if (GApplication* application = g_application_get_default()) g_application_quit(application);
  return G_SOURCE_CONTINUE;
}

void Runtime::on_activate(GtkApplication* application, gpointer data) {
  auto* self = static_cast<Runtime*>(data);
  if (self->started_) {
    self->present_window(self->parts_.config.window.label);
    return;
  }
  self->started_ = true;
  self->start_window(application);
}

void Runtime::start_window(GtkApplication* application) {
  start_asset_server();
  open_window(application);
  attach_dialogs_and_drops();
  window_->load_page();
  if (parts_.setup) parts_.setup(*this);
  serve_second_starts();
  if (on_run_event_) on_run_event_(*this, RunEvent::Ready);
}

// The loopback server for result files, and the page's policy naming its origin. Without it the page
// still works, but no result can be played.
void Runtime::start_asset_server() {
  const AppConfig& config = parts_.config;
  std::filesystem::path served;
  if (auto local = app_local_data_dir()) served = *local / config.asset_scope;
  auto started = AssetServer::start(served);
  std::string asset_origin;
  if (started.ok()) {
    assets_ = std::move(started).value();
    asset_origin = assets_->origin();
  } else {
    std::fprintf(stderr, "%s; result files cannot be played\n", started.error().c_str());
  }
  content_security_policy_ = with_asset_origin(config.content_security_policy, asset_origin);
}

// The window with its web view, the command bridge into it and the events out of it. The program cannot
// go on without its window.
void Runtime::open_window(GtkApplication* application) {
  const AppConfig& config = parts_.config;
  WebWindowSpec spec;
  spec.window = &config.window;
  spec.page_files = config.page_files;
  spec.content_security_policy = &content_security_policy_;
  spec.config_script = config_script();
  spec.automation = parts_.automation;
  spec.application_name = config.product_name;
  spec.version = config.version;
  window_ = std::make_unique<WebWindow>(std::move(spec));
  bridge_ = std::make_unique<CommandBridge>(window_->content_manager(),
                                            [this](CommandCall call) { route(std::move(call)); });
  window_->build(application);
  if (window_->window() == nullptr) {
    std::fprintf(stderr, "the window \"%s\" could not be created\n", config.window.label.c_str());
    end_process(101);
  }
  bridge_->attach(window_.get());
  events_.attach(window_.get());
}

// The native file dialogs (scripted from a file in automation mode) and the drop target, whose drops
// reach the page as "framework:drag-drop".
void Runtime::attach_dialogs_and_drops() {
  std::optional<std::filesystem::path> scripted;
  if (const char* file = std::getenv(kScriptedDialogsVariable); parts_.automation && file != nullptr && *file != '\0')
    scripted = std::filesystem::path(file);
  if (parts_.dialogs) dialogs_ = std::make_unique<FileDialogs>(window_->window(), std::move(scripted));
  drops_ = std::make_unique<DropTarget>(
      GTK_WIDGET(window_->window()), GTK_WIDGET(window_->view()),
      [this](const std::string& type, const std::vector<std::string>& paths) {
        emit("framework:drag-drop", compact_json(nlohmann::json{{"type", type}, {"paths", page_path_list(paths)}}));
      });
}

// From now on a second start hands its arguments over, and they reach the program on the main thread.
void Runtime::serve_second_starts() {
  if (!parts_.guard || !parts_.on_second_instance) return;
  auto served = parts_.guard->serve([this](Handover handover) {
    post_to_main_thread([this, handover = std::move(handover)] {
      parts_.on_second_instance(*this, handover.args, handover.cwd);
    });
  });
  if (!served.ok()) std::fprintf(stderr, "%s\n", served.error().c_str());
}

std::string Runtime::config_script() const {
  nlohmann::json config = {{"assetBase", assets_ ? assets_->base_url() : std::string()},
                           {"siteUrl", parts_.config.page_opener_scope}};
  // Once the page has loaded (its module scripts have run and registered their listeners), it says so,
  // and the events that waited for it are delivered.
  return "window.__rezazConfig = Object.freeze(" + compact_json(config) +
         ");\nwindow.addEventListener('load', () => window.webkit.messageHandlers.ipc"
         ".postMessage({cmd: 'framework:page_loaded', args: {}}).catch(() => {}), {once: true});";
}

void Runtime::route(CommandCall call) {
  const std::string& name = call.name;
  if (parts_.dialogs && dialogs_ && name == "framework:open_dialog") return dialogs_->open(std::move(call));
  if (parts_.dialogs && dialogs_ && name == "framework:save_dialog") return dialogs_->save(std::move(call));
  if (parts_.opener && name == "framework:open_url") return open_site(call);
  if (name == "framework:page_loaded") {
    events_.page_loaded();
    call.answer(true, "null");
    return;
  }
  if (parts_.commands && parts_.commands(*this, call)) return;
  call.answer(false, "unknown command " + name);
}

void Runtime::open_site(CommandCall& call) {
  auto url = call.args.is_object() ? call.args.find("url") : call.args.end();
  if (!call.args.is_object() || url == call.args.end() || !url->is_string()) {
    call.answer(false, "invalid args `url` for command `framework:open_url`: expected a text");
    return;
  }
  const std::string address = url->get<std::string>();
  if (!is_within_site(address, parts_.config.page_opener_scope)) {
    call.answer(false, "the page may only open " + parts_.config.page_opener_scope);
    return;
  }
  auto opened = open_in_browser(address);
  if (opened.ok()) call.answer(true, "null");
  else call.answer(false, opened.error());
}

void Runtime::emit(std::string_view event, std::string json_payload) { events_.emit(event, std::move(json_payload)); }

Result<void, std::string> Runtime::open_url(const std::string& url) {
  if (on_main_thread()) return open_in_browser(url);
  auto opened = std::make_shared<std::promise<Result<void, std::string>>>();
  auto result = opened->get_future();
  post_to_main_thread([opened, url] { opened->set_value(open_in_browser(url)); });
  return result.get();
}

void Runtime::spawn(std::function<void()> task) { spawn_task(std::move(task)); }

void Runtime::restart() {
  if (parts_.executable) start_restarted(*parts_.executable, parts_.arguments);
  end_process(0);
}

bool Runtime::present_window(std::string_view label) {
  if (label != parts_.config.window.label || !window_ || window_->window() == nullptr) return false;
  gtk_window_present(window_->window());
  gtk_widget_grab_focus(GTK_WIDGET(window_->view()));
  return true;
}

}  // namespace framework
