// The running application: owns the window, the bridge, the events, the asset server, the dialogs,
// the drop target and the guard, and is the AppHandle the program is given.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application.h"
#include "asset_server.h"
#include "command_bridge.h"
#include "drop_target.h"
#include "event_pump.h"
#include "file_dialogs.h"
#include "single_instance.h"
#include "web_window.h"

namespace framework {

struct RuntimeParts {
  AppConfig config;
  SetupHook setup;
  CommandHandler commands;
  SecondInstanceHandler on_second_instance;
  bool dialogs = false;
  bool opener = false;
  bool automation = false;
  std::vector<std::string> arguments;  // program path first
  std::optional<std::filesystem::path> executable;
  // Reset once the event loop has ended, before the exit event is handled.
  std::optional<InstanceGuard> guard;
};

class Runtime final : public AppHandle {
 public:
  explicit Runtime(RuntimeParts parts);
  ~Runtime() override;

  [[noreturn]] void run(RunEventHandler on_run_event);

  void emit(std::string_view event, std::string json_payload) override;
  // Off the main thread this blocks until the main loop has run the launch, so the caller must not
  // hold a lock the main thread may be waiting for.
  Result<void, std::string> open_url(const std::string& url) override;
  void spawn(std::function<void()> task) override;
  [[noreturn]] void restart() override;
  bool present_window(std::string_view label) override;

 private:
  static void on_activate(GtkApplication* application, gpointer self);
  static gboolean on_end_request(gpointer self);
  void start_window(GtkApplication* application);
  void start_asset_server();
  void open_window(GtkApplication* application);
  void attach_dialogs_and_drops();
  void serve_second_starts();
  // Tries the framework's own commands before the program's handler; a name that neither takes is
  // answered with an error.
  void route(CommandCall call);
  void open_site(CommandCall& call);
  // Reads assets_, so the asset server has to be started first; without one, assetBase is an empty
  // string.
  std::string config_script() const;

  RuntimeParts parts_;
  RunEventHandler on_run_event_;
  // Makes a repeated activation present the existing window instead of building a second one.
  bool started_ = false;
  // The window's spec points at this string, so it is filled before the window is created and
  // declared before window_.
  std::string content_security_policy_;
  std::unique_ptr<AssetServer> assets_;
  EventPump events_;
  std::unique_ptr<WebWindow> window_;
  std::unique_ptr<CommandBridge> bridge_;
  std::unique_ptr<FileDialogs> dialogs_;
  std::unique_ptr<DropTarget> drops_;
};

}  // namespace framework
