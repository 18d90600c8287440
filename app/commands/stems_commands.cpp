/*
 * Hands separation jobs to the worker through its channel and names the job to cancel through a
 * shared atomic. Results here mean queued, not finished.
 */
#include "stems_commands.h"

#include "json_form.h"
#include "path_encoding.h"

nlohmann::ordered_json queued_job_json(const QueuedJob& job) {
  nlohmann::ordered_json json;
  json["id"] = job.id;
  json["path"] = job.path;
  return json;
}

nlohmann::ordered_json queued_jobs_json(const std::vector<QueuedJob>& jobs) {
  return json_array(jobs, queued_job_json);
}

Result<std::vector<QueuedJob>, std::string> split_files(AppState& state, const std::vector<std::string>& paths) {
  if (paths.empty()) return fail(std::string("no files given"));
  // Three paths record 3.0; a single path records nothing.
  if (paths.size() > 1) record_value(state.telemetry_tx, "batch_run", static_cast<double>(paths.size()));
  std::vector<QueuedJob> queued;
  for (const auto& path : paths) {
    // fetch_add returns the value before the increment, so concurrent calls get distinct ids.
    const uint64_t id = state.next_job_id.fetch_add(1);
    // A failed send ends the loop with an error; jobs sent earlier are not withdrawn.
    if (!state.worker_tx.send(WorkerMessage{WorkerMessage::Separate{Job{path_from_page_text(path), id}}}))
      return fail(std::string(kWorkerNotRunning));
    queued.push_back(QueuedJob{id, path});
  }
  return queued;
}

void cancel_job(AppState& state, uint64_t id) { state.cancel_target->store(id); }
