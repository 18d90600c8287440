/*
 * Builds the framework's configuration, starts the program's services and winds telemetry down at
 * exit. setup_app gives the worker thread one end of a channel and AppState the other, and both
 * share the engine status and the cancel target. on_run_event later looks that state up through
 * the handle to reach the telemetry sender.
 */
#include "startup.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "build_config.h"
#include "models.h"
#include "process.h"
#include "settings.h"
#include "state.h"
#include "stems.h"
#include "telemetry.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTelemetryApp = "rezaz";
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; media-src 'self' {asset_origin}";

// Removes `path` and everything below it, going on past whatever cannot be removed (a file in use,
// missing rights), which stays. Links are removed, never followed.
void remove_what_can_be_removed(const fs::path& path) {
  std::error_code error;
  // symlink_status describes the link itself, so a link to a folder is not taken for a directory
  // and its target is never entered.
  auto status = fs::symlink_status(path, error);
  if (error) return;
  if (fs::is_directory(status)) {
    for (fs::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error))
      remove_what_can_be_removed(entry->path());
  }
  // The folder goes after its contents, since remove takes only an empty one; if anything inside
  // stayed, the folder stays too.
  fs::remove(path, error);
}

}  // namespace

framework::AppConfig app_config(std::span<const framework::EmbeddedFile> page_files) {
  framework::AppConfig config;
  config.product_name = build_config::kProductName;
  config.version = build_config::kVersion;
  config.identifier = build_config::kIdentifier;
  config.window = {"main", build_config::kProductName, 1020, 720, 720, 520, "index.html"};
  config.content_security_policy = kContentSecurityPolicy;
  config.asset_scope = "output";
  config.page_opener_scope = build_config::kSiteUrl;
  config.page_files = page_files;
  return config;
}

void setup_app(framework::AppHandle& app) {
  // Runs before the worker starts, so the clearing cannot meet results of this run.
  if (auto local = app.app_local_data_dir()) remove_what_can_be_removed(*local / "output");

  Settings settings = load_settings(app);
  // Without a config folder telemetry is started with an empty path.
  Telemetry telemetry = start_telemetry(app.app_config_dir().value_or(fs::path()), kTelemetryApp,
                                        build_config::kVersion, analytics_enabled(settings));
  record_event(telemetry, "app_open");

  ResolvedModel resolved = resolve_model(app, settings);
  auto [worker_tx, worker_rx] = make_channel<WorkerMessage>();
  auto status = std::make_shared<Guarded<EngineStatus>>();
  auto cancel_target = std::make_shared<std::atomic<uint64_t>>(0);

  try {
    // The thread is detached, so it holds its own shares of the status and the cancel target. The
    // handle is captured by reference and must outlive the thread.
    std::thread([&app, receiver = std::move(worker_rx), files = resolved.files, gpu = resolved.gpu, status,
                 cancel_target]() mutable {
      run_separation_worker(app, std::move(receiver), std::move(files), gpu, std::move(status),
                            std::move(cancel_target));
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws when the system cannot start one; the program does not go on without its
    // worker.
    std::fprintf(stderr, "failed to spawn thread\n");
    framework::end_process(101);
  }

  auto state = std::make_shared<AppState>();
  state->worker_tx = std::move(worker_tx);
  state->status = std::move(status);
  state->cancel_target = std::move(cancel_target);
  state->telemetry_tx = std::move(telemetry);
  // The settings are moved only here, after telemetry and the model have read them.
  state->current_settings.set(std::move(settings));
  state->engine.set(EngineInfo{resolved.model, resolved.gpu});
  // Registered last, so a lookup finds either no state or a completely filled one.
  app.manage(std::move(state));
}

void on_run_event(framework::AppHandle& app, framework::RunEvent event) {
  if (event != framework::RunEvent::Exit) return;
  auto state = app.try_state<AppState>();
  // Exit may come before the state is registered; there is then no telemetry sender to stop.
  if (!state) return;
  shutdown_telemetry(state->telemetry_tx);
  // Holds the process open while the telemetry thread works; ending at once could cut off its last
  // send.
  std::this_thread::sleep_for(EXIT_GRACE);
}

void on_second_instance(framework::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  app.present_window("main");
}
