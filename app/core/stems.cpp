/*
 * Runs separation on one engine at a time: an initial load, then a loop that serves each message
 * to its end before receiving the next. A reload replaces the engine and announces the new status,
 * while a job is handed to run_job or answered with the last load's failure text. Because messages
 * wait in the channel, a cancel travels beside it through the shared cancel target.
 */
#include "stems.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <variant>

#include "stems_events.h"
#include "stems_job.h"
#include "text.h"

namespace {

constexpr std::string_view kNoModel = "NO_MODEL";

// The first model path whose metadata cannot be read (a folder passes).
std::optional<std::filesystem::path> first_missing(const std::vector<std::filesystem::path>& files) {
  for (const auto& path : files) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return path;
  }
  return std::nullopt;
}

class SeparationWorker {
 public:
  SeparationWorker(framework::AppHandle& app, SharedStatus status, CancelTarget cancel_target, EngineLoader load)
      : app_(app), status_(std::move(status)), cancel_target_(std::move(cancel_target)), load_(std::move(load)) {}

  void run(Receiver<WorkerMessage>& receiver, std::vector<std::filesystem::path> files, bool gpu) {
    load(std::move(files), gpu);
    while (auto message = receiver.recv()) {
      // The message is visited as non-const so that the Reload overload can move its file list
      // out.
      std::visit([&](auto& value) { serve(value); }, message->value);
    }
  }

 private:
  void load(std::vector<std::filesystem::path> files, bool gpu) {
    // The old engine is released before the new one is loaded, so the worker never holds two at
    // once. A failed reload therefore leaves no engine, not the previous one.
    engine_.reset();
    failure_.clear();
    emit_status(app_, status_, "loading");
    auto loaded = load_separation_engine(files, gpu, load_);
    if (!loaded) {
      failure_ = std::move(loaded).error();
      emit_status(app_, status_, "error", failure_);
      return;
    }
    engine_ = std::move(loaded).value();
    emit_gpu(app_, engine_->gpu && engine_->gpu_attached);
    emit_status(app_, status_, "ready");
  }

  void serve(WorkerMessage::Reload& reload) { load(std::move(reload.files), reload.gpu); }

  void serve(const WorkerMessage::Separate& separate) {
    if (!engine_) {
      // After a load with an empty file list the text reads "engine not loaded: NO_MODEL". No
      // start event is sent, and the status stays "error" as the load left it.
      emit_result(app_, JobResult::failure(separate.job.id, "engine not loaded: " + failure_));
      return;
    }
    run_job(app_, status_, cancel_target_, *engine_, separate.job);
  }

  framework::AppHandle& app_;
  SharedStatus status_;
  CancelTarget cancel_target_;
  EngineLoader load_;
  // Empty until a load succeeds and again after one fails; serve tests this before it uses the
  // engine.
  std::optional<SeparationEngine> engine_;
  std::string failure_;  // why there is no engine
};

}  // namespace

Result<SeparationEngine, std::string> load_separation_engine(const std::vector<std::filesystem::path>& files, bool gpu,
                                                             const EngineLoader& load) {
  if (files.empty()) return fail(std::string(kNoModel));
  if (auto missing = first_missing(files)) return fail("model file not found: " + path_text(*missing));
  if (gpu) {
    auto engine = load(files, true);
    if (engine) return std::move(engine).value();
    std::fprintf(stderr, "WebGPU engine failed (%s); falling back to CPU\n", engine.error().text().c_str());
    std::fflush(stderr);
  }
  // Reached when no GPU was asked for or its load failed. Only a failure of this load is returned
  // to the caller.
  auto engine = load(files, false);
  if (!engine) return fail(engine.error().text());
  return std::move(engine).value();
}

void run_separation_worker(framework::AppHandle& app, Receiver<WorkerMessage> receiver,
                           std::vector<std::filesystem::path> files, bool gpu, SharedStatus status,
                           CancelTarget cancel_target) {
  run_separation_worker(app, std::move(receiver), std::move(files), gpu, std::move(status), std::move(cancel_target),
                        load_engine);
}

void run_separation_worker(framework::AppHandle& app, Receiver<WorkerMessage> receiver,
                           std::vector<std::filesystem::path> files, bool gpu, SharedStatus status,
                           CancelTarget cancel_target, EngineLoader load) {
  // The worker is local to this call, so its engine is released when the loop ends. The app handle
  // is held by reference and must outlive the call.
  SeparationWorker worker(app, std::move(status), std::move(cancel_target), std::move(load));
  worker.run(receiver, std::move(files), gpu);
}
