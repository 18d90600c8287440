// The program's start-up and exit without a window: the setup hook on a recording handle, with real
// telemetry and a real separation worker.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "dispatch.h"
#include "loopback_server.h"
#include "recording_handle.h"
#include "startup.h"
#include "state.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RecordedEvent;
using testing_support::RecordingHandle;
using testing_support::ScopedEnv;
using testing_support::TempDir;

class PresentingHandle : public RecordingHandle {
 public:
  bool present_window(std::string_view label) override {
    presented.emplace_back(label);
    return true;
  }
  std::vector<std::string> presented;
};

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream input(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

bool reports_no_model(const std::vector<RecordedEvent>& events) {
  for (const auto& event : events)
    if (event.name == "rezaz:status" && event.json()["state"] == "error" && event.json()["message"] == "NO_MODEL")
      return true;
  return false;
}

// Private config and data folders for one start, no model named, and telemetry sent to `api_base`.
struct StartFolders {
  explicit StartFolders(const std::string& api_base = "http://127.0.0.1:1")
      : config("XDG_CONFIG_HOME", (dir / "config").c_str()),
        data("XDG_DATA_HOME", (dir / "data").c_str()),
        model("REZAZ_MODEL", nullptr),
        api("ROVORODUV_API_BASE", api_base.c_str()) {}
  fs::path roaming() const { return dir / "config" / "com.rovoroduv.rezaz"; }
  fs::path local() const { return dir / "data" / "com.rovoroduv.rezaz"; }

  TempDir dir;
  ScopedEnv config, data, model, api;
};

// The worker started by the setup hook keeps its handle for the rest of the process: handles given to
// setup_app are never destroyed.
PresentingHandle& lasting_handle() { return *new PresentingHandle(); }

struct ExitOutcome {
  std::chrono::steady_clock::duration handler_time;
  std::string queue;  // the telemetry queue file's text
};

// Runs the exit handling and waits until the telemetry thread has written its queue file, its last
// write, so that nothing is written into the test's folder after the test.
ExitOutcome exit_and_read_queue(PresentingHandle& app, const fs::path& config_home) {
  auto start = std::chrono::steady_clock::now();
  on_run_event(app, framework::RunEvent::Exit);
  ExitOutcome outcome{std::chrono::steady_clock::now() - start, {}};
  const fs::path queue = config_home / "com.rovoroduv.rezaz" / "telemetry-queue.jsonl";
  for (int i = 0; i < 200 && read_file(queue).find("app_close") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  outcome.queue = read_file(queue);
  return outcome;
}

TEST(Startup, SetupClearsThePreviousResultsStartsTheThreadsAndRegistersTheState) {
  StartFolders folders;
  const TempDir& dir = folders.dir;
  const fs::path local = folders.local();
  write_file(local / "output" / "job-1" / "drums.wav", "old");
  write_file(local / "output" / "job-7" / "deeper" / "x.wav", "old");
  write_file(dir / "keep" / "precious.wav", "mine");
  fs::create_symlink(dir / "keep", local / "output" / "link-to-keep");

  PresentingHandle& app = lasting_handle();
  setup_app(app);

  EXPECT_FALSE(fs::exists(local / "output"));
  EXPECT_EQ(read_file(dir / "keep" / "precious.wav"), "mine") << "the deletion followed a link";
  auto state = app.try_state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->engine.get().model, "");
  EXPECT_TRUE(state->engine.get().gpuRequested);
  EXPECT_EQ(state->next_job_id.load(), 1u);
  EXPECT_TRUE(app.wait_for(reports_no_model)) << "the worker did not report the missing model";

  // Exit: the telemetry thread gets its shutdown and the grace; it keeps what it could not send.
  auto exited = exit_and_read_queue(app, dir / "config");
  EXPECT_GE(exited.handler_time, EXIT_GRACE);
  const std::string& kept = exited.queue;
  EXPECT_NE(kept.find("\"app_open\""), std::string::npos) << kept;
  EXPECT_NE(kept.find("\"app_close\""), std::string::npos) << kept;
}

// The answer of a command called as the page calls it: the result's JSON text, or the error text.
std::string command_answer(PresentingHandle& app, std::string name) {
  std::string answer = "(not answered)";
  framework::CommandCall call{std::move(name), nlohmann::json::object(),
                              [&](bool, std::string body) { answer = std::move(body); }};
  dispatch_command(app, call);
  return answer;
}

struct GpuWishCase {
  const char* name;
  const char* settings;  // the text of "settings.json"; none when null
  const char* engine;    // what "get_engine" answers
};
void PrintTo(const GpuWishCase& c, std::ostream* out) { *out << c.name; }

class EngineRightAfterStart : public testing::TestWithParam<GpuWishCase> {};

// "get_engine" answers from the state that the setup hook registered, before the worker reports anything.
TEST_P(EngineRightAfterStart, ShowsTheGpuWishOfTheSettings) {
  StartFolders folders;
  if (GetParam().settings) write_file(folders.roaming() / "settings.json", GetParam().settings);

  PresentingHandle& app = lasting_handle();
  setup_app(app);
  EXPECT_EQ(command_answer(app, "get_engine"), GetParam().engine);
  EXPECT_TRUE(app.wait_for(reports_no_model));  // the worker is done with the folders before they go
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EngineRightAfterStart,
    testing::Values(GpuWishCase{"no_settings_file", nullptr, R"({"model":"","gpuRequested":true})"},
                    GpuWishCase{"gpu_off", R"({"gpu":"off"})", R"({"model":"","gpuRequested":false})"},
                    GpuWishCase{"gpu_off_with_the_rest", R"({"modelVariant":"htdemucs_ft","gpu":"off","analytics":true})",
                                R"({"model":"","gpuRequested":false})"},
                    GpuWishCase{"gpu_on", R"({"gpu":"on"})", R"({"model":"","gpuRequested":true})"},
                    GpuWishCase{"gpu_null", R"({"gpu":null})", R"({"model":"","gpuRequested":true})"},
                    GpuWishCase{"gpu_off_in_capitals", R"({"gpu":"OFF"})", R"({"model":"","gpuRequested":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, WithAnalyticsOffNothingIsPostedTheOldQueueGoesAndTheIdIsWritten) {
  telemetry_testing::LoopbackServer service;
  StartFolders folders(service.base());
  const fs::path roaming = folders.roaming();
  write_file(roaming / "settings.json", R"({"modelVariant":null,"gpu":null,"analytics":false})");
  // A full batch left by an earlier run: read with analytics on, it would be sent at once.
  std::string old_queue;
  for (int i = 0; i < 25; ++i) old_queue += "{\"e\":\"old_event\"}\n";
  write_file(roaming / "telemetry-queue.jsonl", old_queue);

  PresentingHandle& app = lasting_handle();
  setup_app(app);
  EXPECT_TRUE(app.wait_for(reports_no_model));
  for (int i = 0; i < 200 && (fs::exists(roaming / "telemetry-queue.jsonl") || !fs::exists(roaming / "telemetry-id"));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(fs::exists(roaming / "telemetry-queue.jsonl")) << "the old queue file is still there";
  const std::string id = read_file(roaming / "telemetry-id");
  EXPECT_EQ(id.size(), 32u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;

  // Events while off are dropped, and at exit there is no "app_close", no upload and no queue file.
  auto state = app.try_state<AppState>();
  ASSERT_NE(state, nullptr);
  for (int i = 0; i < 25; ++i) record_event(state->telemetry_tx, "while_off");
  on_run_event(app, framework::RunEvent::Exit);
  EXPECT_FALSE(service.wait_for_requests(1, std::chrono::seconds(2))) << service.requests().front().body;
  EXPECT_FALSE(fs::exists(roaming / "telemetry-queue.jsonl"));
  EXPECT_EQ(read_file(roaming / "telemetry-id"), id);
}

TEST(Startup, GoesOnWhenTheLocalDataFolderCannotBeResolved) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
  ScopedEnv data("XDG_DATA_HOME", "relative/data");
  ScopedEnv home("HOME", nullptr);
  ScopedEnv model("REZAZ_MODEL", nullptr);
  ScopedEnv api("ROVORODUV_API_BASE", "http://127.0.0.1:1");

  PresentingHandle& app = lasting_handle();
  setup_app(app);
  ASSERT_NE(app.try_state<AppState>(), nullptr);
  EXPECT_TRUE(app.wait_for(reports_no_model));
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_NE(exit_and_read_queue(app, dir / "config").queue.find("app_open"), std::string::npos);
}

TEST(Startup, ASecondStartBringsTheWindowForwardAndIgnoresItsArguments) {
  PresentingHandle app;
  on_second_instance(app, {"/music/a.mp3", "/music/b.wav"}, "/home/me");
  EXPECT_EQ(app.presented, std::vector<std::string>{"main"});
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(app.try_state<AppState>(), nullptr);
}

TEST(Startup, RunEventsOtherThanExitAndAMissingStateDoNothing) {
  PresentingHandle app;
  on_run_event(app, framework::RunEvent::Ready);
  on_run_event(app, framework::RunEvent::Exit);  // no AppState: no shutdown to send
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
