/*
 * Builds the payloads of the worker's events and emits them through the app handle. Status events
 * also update the shared record first, so a later query agrees with what was broadcast. Progress
 * reporting doubles as the point where a running job learns that it was cancelled.
 */
#include "stems_events.h"

#include "json_form.h"

nlohmann::ordered_json serialize_stem_file(const StemFile& file) {
  nlohmann::ordered_json json;
  json["name"] = file.name;
  json["path"] = file.path;
  return json;
}

nlohmann::ordered_json job_result_json(const JobResult& result) {
  nlohmann::ordered_json json;
  json["id"] = result.id;
  json["ok"] = result.ok;
  json["cancelled"] = result.cancelled;
  json["rezaz"] = json_array(result.rezaz, serialize_stem_file);
  json["error"] = optional_json(result.error);
  return json;
}

void emit_status(framework::AppHandle& app, const SharedStatus& status, std::string state,
                 std::optional<std::string> message) {
  EngineStatus next{std::move(state), std::move(message)};
  status->set(next);
  app.emit(stem_events::kStatus, serialize_engine_status(next));
}

void emit_result(framework::AppHandle& app, const JobResult& result) {
  app.emit(stem_events::kResult, compact_json(job_result_json(result)));
}

void emit_gpu(framework::AppHandle& app, bool active) {
  app.emit(stem_events::kGpu, compact_json({{"active", active}}));
}

void emit_start(framework::AppHandle& app, uint64_t id) { app.emit(stem_events::kStart, compact_json({{"id", id}})); }

bool report_progress(ProgressReporter& reporter, uint64_t done, uint64_t total) {
  // Tested before the throttle, so a cancel is noticed even on calls that emit nothing.
  if (reporter.cancel_target->load() == reporter.job_id) return false;
  const auto now = std::chrono::steady_clock::now();
  const auto since = std::max(now - reporter.last_emit, std::chrono::steady_clock::duration::zero());
  // The cast drops fractions: 99.9 ms counts as 99 and is skipped, 100 ms is sent. The final step,
  // done equal to total, is sent however soon it comes.
  if (done != total && std::chrono::duration_cast<std::chrono::milliseconds>(since) < PROGRESS_MIN_INTERVAL)
    return true;
  nlohmann::ordered_json payload;
  payload["id"] = reporter.job_id;
  payload["done"] = done;
  payload["total"] = total;
  reporter.app_handle->emit(stem_events::kProgress, compact_json(payload));
  reporter.last_emit = std::chrono::steady_clock::now();
  return true;
}
