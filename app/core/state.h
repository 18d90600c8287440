// The one record shared by the commands, the separation worker and the exit handler, and the small
// records it holds or carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel.h"
#include "guarded.h"
#include "settings.h"
#include "telemetry.h"

struct Job {
  std::filesystem::path input;  // the file the page named, its page text decoded to the bytes
  uint64_t id = 0;
};

struct WorkerMessage {
  struct Reload {
    std::vector<std::filesystem::path> files;
    bool gpu = true;
  };
  struct Separate {
    Job job;
  };
  std::variant<Reload, Separate> value;
};

// "loading", "ready", "working" or "error"; a message only with "error".
struct EngineStatus {
  std::string state = "loading";
  std::optional<std::string> message;
};

// {"state", "message"} in this order; the message null when absent.
std::string serialize_engine_status(const EngineStatus& status);
nlohmann::ordered_json engine_status_json(const EngineStatus& status);

// The engine the user asked for, as "get_engine" shows it.
struct EngineInfo {
  std::string model;
  bool gpuRequested = true;
};

// {"model", "gpuRequested"} in this order.
nlohmann::ordered_json engine_info_json(const EngineInfo& info);

struct DownloadToken {
  std::atomic<bool> cancelled{false};
};

using SharedStatus = std::shared_ptr<Guarded<EngineStatus>>;
using CancelTarget = std::shared_ptr<std::atomic<uint64_t>>;

struct AppState {
  Sender<WorkerMessage> worker_tx;
  SharedStatus status;
  CancelTarget cancel_target;
  Telemetry telemetry_tx;
  Guarded<Settings> current_settings;
  Guarded<EngineInfo> engine;
  std::atomic<uint64_t> next_job_id{1};
  Guarded<std::shared_ptr<DownloadToken>> download_slot;
};

inline constexpr std::string_view kWorkerNotRunning = "separation worker is not running";

// Commands "get_status" and "get_engine": copies taken under the field's own lock.
EngineStatus get_status(const AppState& state);
EngineInfo get_engine(const AppState& state);
