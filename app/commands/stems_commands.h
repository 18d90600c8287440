// The commands that feed the separation worker: "split_files" and "cancel_job".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"
#include "state.h"

// One item of the "split_files" result.
struct QueuedJob {
  uint64_t id = 0;
  std::string path;  // the page text as sent
};

// {"id", "path"} in this order.
nlohmann::ordered_json queued_job_json(const QueuedJob& job);
nlohmann::ordered_json queued_jobs_json(const std::vector<QueuedJob>& jobs);

// Queues one job per path (page text, path_encoding.h), in order; never waits for a job.
Result<std::vector<QueuedJob>, std::string> split_files(AppState& state, const std::vector<std::string>& paths);
// Names the job that is to stop; 0 names none. A later call replaces an earlier one.
void cancel_job(AppState& state, uint64_t id);
