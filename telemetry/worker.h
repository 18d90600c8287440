// The telemetry thread: keeps the install identifier, batches the events arriving through the channel,
// uploads them, and carries what is left unsent over to the next run.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "http_client.h"
#include "telemetry.h"

inline constexpr size_t TELEMETRY_BATCH_SIZE = 20;
inline constexpr const char* kTelemetryPath = "/api/telemetry";
inline constexpr const char* kApiBaseVariable = "ROVORODUV_API_BASE";
inline constexpr const char* kTelemetryOs = "linux";

// What the new thread is given.
struct TelemetryConfig {
  Receiver<TelemetryMessage> receiver;
  std::filesystem::path data_dir;  // holds "telemetry-id" and "telemetry-queue.jsonl"; empty: current folder
  std::string app;
  std::string version;
  bool enabled = true;  // the analytics setting at start
  TelemetryTiming timing;
};

// The thread's state, owned by the thread alone. `flush_events` changes only `events`.
struct TelemetryWorker {
  std::string url;  // base address + "/api/telemetry"
  std::string version;
  std::string install_id;
  std::string os;
  std::vector<Event> events;  // not yet sent, oldest first
  std::filesystem::path queue_path;
  std::chrono::steady_clock::time_point started_at;
  HttpClient client;
  std::string app;
  bool enabled = true;
};

// The base address of the web service: "ROVORODUV_API_BASE" unchanged when it is set and valid UTF-8,
// otherwise the built-in one. Read from the environment at every call.
std::string telemetry_api_base();

// The body of the telemetry thread; returns when it has handled Shutdown or found the channel closed.
void run_telemetry_worker(TelemetryConfig config);
