// The separation worker's events and their payload records.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "state.h"

namespace stem_events {
inline constexpr std::string_view kStatus = "rezaz:status";
inline constexpr std::string_view kGpu = "rezaz:gpu";
inline constexpr std::string_view kStart = "rezaz:start";
inline constexpr std::string_view kProgress = "rezaz:progress";
inline constexpr std::string_view kResult = "rezaz:result";
}  // namespace stem_events

inline constexpr std::chrono::milliseconds PROGRESS_MIN_INTERVAL{100};

// One file that a job wrote.
struct StemFile {
  std::string name;  // the stem name, or "instrumental"
  std::string path;  // page text (path_encoding.h): the page hands it back for playing and export
};

// {"name", "path"} in this order.
nlohmann::ordered_json serialize_stem_file(const StemFile& file);

// The outcome of one job, in one of its three shapes.
struct JobResult {
  uint64_t id = 0;
  bool ok = false;
  bool cancelled = false;
  std::vector<StemFile> rezaz;
  std::optional<std::string> error;

  static JobResult success(uint64_t id, std::vector<StemFile> files) { return {id, true, false, std::move(files), {}}; }
  static JobResult stopped(uint64_t id) { return {id, false, true, {}, {}}; }
  static JobResult failure(uint64_t id, std::string error) { return {id, false, false, {}, std::move(error)}; }
};

// {"id", "ok", "cancelled", "rezaz", "error"} in this order.
nlohmann::ordered_json job_result_json(const JobResult& result);

// Stores the new status under its lock, then broadcasts it (the lock is not held while emitting).
void emit_status(framework::AppHandle& app, const SharedStatus& status, std::string state,
                 std::optional<std::string> message = std::nullopt);
void emit_result(framework::AppHandle& app, const JobResult& result);
// "rezaz:gpu" {"active"}.
void emit_gpu(framework::AppHandle& app, bool active);
// "rezaz:start" {"id"}.
void emit_start(framework::AppHandle& app, uint64_t id);

// The progress callback of one job: throttles "rezaz:progress" and answers stop once the job is named
// by the cancel target.
struct ProgressReporter {
  framework::AppHandle* app_handle = nullptr;
  std::chrono::steady_clock::time_point last_emit;
  CancelTarget cancel_target;
  uint64_t job_id = 0;
};

// True to go on, false to stop.
bool report_progress(ProgressReporter& reporter, uint64_t done, uint64_t total);
