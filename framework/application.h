// The application framework: a window that hosts the embedded page, with the command bridge, events,
// managed state, dialogs, the URL opener, the asset server, drag and drop, the single-instance guard,
// restart and run events. The program configures it with a Builder and runs it; nothing here
// includes GTK.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app_handle.h"
#include "command.h"
#include "embedded_file.h"
#include "result.h"

namespace framework {

enum class RunEvent {
  Ready,  // the window is there and the setup hook has run
  Exit,   // the event loop has ended; the process ends when the handler returns
};

struct WindowConfig {
  std::string label;  // the name the program looks the window up by
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::string page = "index.html";  // the embedded file the window shows
};

// The application's generated configuration.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  // The page's Content-Security-Policy header. "{asset_origin}" stands for the origin of the asset
  // server ("http://127.0.0.1:PORT").
  std::string content_security_policy;
  // The folder below the local data folder whose files, at any depth, the page may load.
  std::string asset_scope;
  // The page's own URL opener opens this https address and the addresses below it, nothing else.
  std::string page_opener_scope;
  std::span<const EmbeddedFile> page_files;
};

using SetupHook = std::function<void(AppHandle& app)>;
using RunEventHandler = std::function<void(AppHandle& app, RunEvent event)>;
using SecondInstanceHandler =
    std::function<void(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

class Runtime;

// A built application, ready to run.
class Application {
 public:
  explicit Application(std::unique_ptr<Runtime> runtime);
  Application(Application&&) noexcept;
  ~Application();

  // Runs the event loop on this thread: creates the window, calls the setup hook, serves the page,
  // and when the loop ends (the window was closed) calls `on_run_event` with Exit and ends the
  // process with status 0.
  [[noreturn]] void run(RunEventHandler on_run_event);

 private:
  std::unique_ptr<Runtime> runtime_;
};

class Builder {
 public:
  Builder();
  ~Builder();

  // The single-instance guard: a second start hands its arguments and working folder to the running
  // instance, whose handler is called on its main thread, and ends with status 0.
  Builder& single_instance(SecondInstanceHandler on_second_instance);
  // The commands "framework:open_dialog" and "framework:save_dialog".
  Builder& dialogs();
  // The command "framework:open_url" (the page's opener, limited to `page_opener_scope`).
  Builder& opener();
  Builder& setup(SetupHook hook);
  Builder& command_handler(CommandHandler handler);

  // Reads the command line ("--automation" lets WebKitWebDriver drive the window and skips the
  // guard) and acts on the guard: a second start hands over and ends the process here, before any
  // window or thread exists. The error says why the application cannot be built.
  Result<Application, std::string> build(AppConfig config);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace framework
