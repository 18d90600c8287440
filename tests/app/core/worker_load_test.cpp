// The separation worker's load phase and its answers without an engine, with the real engine on the
// generated fixture models.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "fixture_models.h"
#include "stems.h"
#include "worker_events.h"

namespace {

using namespace app_testing;
namespace fs = std::filesystem;

Events recorded(AppHarness& app) { return recorded_events(app.handle()); }

// Waits for `count` events, lets the worker settle and returns everything it emitted.
Events events_after(AppHarness& app, size_t count) {
  // The wait ends at `count` or more events, and the whole list is returned, so an equality check
  // on the result also fails when the worker emitted one event too many.
  app.handle().wait_for([&](const auto& events) { return events.size() >= count; });
  return recorded(app);
}

// Stops the worker and returns every event it emitted.
Events all_events(AppHarness& app) {
  // The stop comes first because it returns only once the worker thread has ended; after that no
  // further event can slip in behind the recorded list.
  app.stop_worker();
  return recorded(app);
}

// A loader around the real one that records its calls and can make the GPU attempt fail.
struct CountingLoader {
  // Shared with the closures made by `loader()`, so a test can read the attempts here after the
  // worker has used its own copy of the closure. One entry per load: true for the GPU, false for
  // the CPU.
  std::shared_ptr<std::vector<bool>> calls = std::make_shared<std::vector<bool>>();
  std::optional<std::string> gpu_failure;
  std::optional<std::string> cpu_failure;

  EngineLoader loader() const {
    // The failures are captured by value, so they must be set before `loader()` is called; a later
    // change does not reach the worker.
    return [calls = calls, gpu_failure = gpu_failure, cpu_failure = cpu_failure](
               const std::vector<fs::path>& files, bool gpu) -> EngineResult<SeparationEngine> {
      // Recorded before the failures are checked, so a failed attempt counts as well.
      calls->push_back(gpu);
      if (gpu && gpu_failure) return fail(EngineError::msg(*gpu_failure));
      if (!gpu && cpu_failure) return fail(EngineError::wrap(*cpu_failure, EngineError::msg("the cause")));
      return load_engine(files, gpu);
    };
  }
};

TEST(WorkerLoad, NoModelFilesAnswersEveryJobAtOnce) {
  AppHarness app;
  app.start_worker({}, true);
  EXPECT_EQ(events_after(app, 2), (Events{kLoading, error_status("NO_MODEL")}));
  EXPECT_EQ(app.call("get_status").body, R"({"state":"error","message":"NO_MODEL"})");

  // Two paths make two jobs, numbered 1 and 2, and each must get its own failure instead of
  // waiting for an engine.
  ASSERT_TRUE(app.call("split_files", {{"paths", {"/music/a.mp3", "/music/b.mp3"}}}).ok);
  EXPECT_EQ(all_events(app),
            (Events{kLoading, error_status("NO_MODEL"), failed_result(1, "engine not loaded: NO_MODEL"),
                    failed_result(2, "engine not loaded: NO_MODEL")}));
}

TEST(WorkerLoad, FirstMissingFileIsReported) {
  AppHarness app;
  const fs::path present = fixture_model("bag_0");
  // The bytes C3 BC are a UTF-8 "ü"; together with the blank they check that the path reaches the
  // message unchanged.
  const fs::path missing = app.root() / "missing m\xC3\xBC.onnx";
  CountingLoader loader;
  app.start_worker({present, missing, app.root() / "also-missing.onnx", fixture_model("bag_3")}, true, loader.loader());
  EXPECT_EQ(all_events(app), (Events{kLoading, error_status("model file not found: " + missing.native())}));
  // The presence check covers the whole list before any loading: the first file exists, yet the
  // loader was not called even for it.
  EXPECT_TRUE(loader.calls->empty());
}

TEST(WorkerLoad, FolderPassesThePresenceTestAndFailsInTheEngine) {
  AppHarness app;
  fs::create_directories(app.root() / "model.onnx");
  app.start_worker({app.root() / "model.onnx"}, false);
  auto events = events_after(app, 2);
  ASSERT_EQ(events.size(), 2u);
  auto status = nlohmann::json::parse(events[1].second);
  EXPECT_EQ(status["state"], "error");
  // Only the prefix is compared, since the rest is the runtime's own text.
  EXPECT_TRUE(status["message"].get<std::string>().starts_with("ort: ")) << status["message"];
}

TEST(WorkerLoad, GpuWishedWithoutAGpuLoadsOnTheCpuAndSaysSo) {
  AppHarness app;
  StderrCapture stderr_capture;
  CountingLoader loader;
  app.start_worker({fixture_model("stems4")}, true, loader.loader());
  EXPECT_EQ(events_after(app, 3), (Events{kLoading, kGpuOff, kReady}));
  // The runtime's GPU layer may print its own warnings; the worker has nothing to report.
  EXPECT_EQ(stderr_capture.text().find("falling back"), std::string::npos);
  // One entry means that the load with `gpu` set succeeded by itself and merely came back without
  // the GPU. kGpuOff is thus no sign of a fallback, which would have added a second entry, false.
  EXPECT_EQ(*loader.calls, std::vector<bool>{true});
  EXPECT_EQ(app.call("get_status").body, R"({"state":"ready","message":null})");
}

TEST(WorkerLoad, GpuNotWishedMakesNoGpuAttempt) {
  AppHarness app;
  StderrCapture stderr_capture;
  CountingLoader loader;
  // Acts as a tripwire: a GPU attempt would leave a line on stderr and a true in `calls`.
  loader.gpu_failure = "must not be tried";
  app.start_worker({fixture_model("stems6")}, false, loader.loader());
  EXPECT_EQ(events_after(app, 3), (Events{kLoading, kGpuOff, kReady}));
  EXPECT_EQ(stderr_capture.text(), "");
  EXPECT_EQ(*loader.calls, std::vector<bool>{false});
}

TEST(WorkerLoad, FailedGpuLoadFallsBackToTheCpuWithOneLine) {
  AppHarness app;
  StderrCapture stderr_capture;
  CountingLoader loader;
  loader.gpu_failure = "ort: no adapter";
  app.start_worker({fixture_model("stems4")}, true, loader.loader());
  EXPECT_EQ(events_after(app, 3), (Events{kLoading, kGpuOff, kReady}));
  EXPECT_EQ(stderr_capture.text(), "WebGPU engine failed (ort: no adapter); falling back to CPU\n");
  // The order matters: the GPU is tried first, and the CPU load follows only after its failure.
  EXPECT_EQ(*loader.calls, (std::vector<bool>{true, false}));
}

TEST(WorkerLoad, FailedCpuLoadReportsItsOutermostMessage) {
  AppHarness app;
  StderrCapture stderr_capture;
  CountingLoader loader;
  loader.gpu_failure = "gpu says no";
  loader.cpu_failure = "cpu says no";
  app.start_worker({fixture_model("stems4")}, true, loader.loader());
  // Of the three texts only the outer CPU one becomes the status. The wrapped "the cause" is left
  // out, and the GPU's text goes to stderr alone.
  EXPECT_EQ(events_after(app, 2), (Events{kLoading, error_status("cpu says no")}));
  EXPECT_EQ(stderr_capture.text(), "WebGPU engine failed (gpu says no); falling back to CPU\n");
}

TEST(WorkerLoad, ActiveOnlyWhenTheGpuProviderWasAttached) {
  for (bool attached : {false, true}) {
    AppHarness app;
    app.start_worker({fixture_model("stems4")}, true, [attached](const std::vector<fs::path>& files, bool gpu) {
      auto engine = load_engine(files, gpu);
      // Overwriting the flag on a loaded engine makes both answers reachable on any machine. A
      // failed load has no engine to mark and is returned as it is.
      if (engine) engine->gpu_attached = attached;
      return engine;
    });
    EXPECT_EQ(events_after(app, 3),
              (Events{kLoading, {"rezaz:gpu", attached ? R"({"active":true})" : R"({"active":false})"}, kReady}));
  }
}

TEST(WorkerLoad, EngineErrorsOfTheRealLoaderReachTheStatus) {
  AppHarness app;
  app.start_worker({fixture_model("stems5")}, false);
  EXPECT_EQ(events_after(app, 2), (Events{kLoading, error_status("unsupported model: 5 stems")}));
}

TEST(WorkerReload, ReloadsAgainAndTakesEachNewText) {
  AppHarness app;
  app.start_worker({fixture_model("stems4")}, false);
  events_after(app, 3);
  auto& tx = app.state().worker_tx;
  // The four reloads are queued without waiting in between. The worker must work through all of
  // them in order before it ends, which the full event list below shows.
  ASSERT_TRUE(tx.send(WorkerMessage{WorkerMessage::Reload{
      {fixture_model("bag_0"), fixture_model("bag_1"), fixture_model("bag_2"), fixture_model("bag_3")}, true}}));
  ASSERT_TRUE(tx.send(WorkerMessage{WorkerMessage::Reload{{}, true}}));
  ASSERT_TRUE(tx.send(WorkerMessage{WorkerMessage::Reload{{app.root() / "gone.onnx"}, true}}));
  ASSERT_TRUE(tx.send(WorkerMessage{WorkerMessage::Reload{{fixture_model("stems6")}, false}}));
  EXPECT_EQ(all_events(app),
            (Events{kLoading, kGpuOff, kReady,           // start-up
                    kLoading, kGpuOff, kReady,           // the bag
                    kLoading, error_status("NO_MODEL"),  // nothing
                    kLoading, error_status("model file not found: " + (app.root() / "gone.onnx").native()), kLoading,
                    kGpuOff, kReady}));
  // The worker has already stopped here, so the answer comes from the stored status, which the
  // last reload set back from an error to ready.
  EXPECT_EQ(app.call("get_status").body, R"({"state":"ready","message":null})");
}

TEST(WorkerReload, JobsAfterAFailedReloadCarryTheNewText) {
  AppHarness app;
  app.start_worker({}, false);
  events_after(app, 2);
  // Sent ahead of the job, so the job meets the state after the second failure and must carry that
  // text, not the NO_MODEL of the start.
  ASSERT_TRUE(app.state().worker_tx.send(WorkerMessage{WorkerMessage::Reload{{fixture_model("stems5")}, false}}));
  ASSERT_TRUE(app.call("split_files", {{"paths", {"a.wav"}}}).ok);
  EXPECT_EQ(all_events(app),
            (Events{kLoading, error_status("NO_MODEL"), kLoading, error_status("unsupported model: 5 stems"),
                    failed_result(1, "engine not loaded: unsupported model: 5 stems")}));
}

TEST(WorkerThread, EndsWhenTheChannelCloses) {
  AppHarness app;
  app.start_worker({fixture_model("stems4")}, false);
  events_after(app, 3);
  app.stop_worker();  // returns only once the worker thread has ended
  // Still the three start-up events: ending the thread emits nothing of its own.
  EXPECT_EQ(recorded(app).size(), 3u);
}

}  // namespace
