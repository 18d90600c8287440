// The usage-event client: a handle whose operations only queue a message for the telemetry thread.
// Nothing here blocks, fails or touches a file or the network on the caller's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "channel.h"

struct Event {
  std::string e;
  std::optional<double> d;
};

struct TelemetryMessage {
  struct Track {
    Event event;
  };
  struct SetEnabled {
    bool enabled;
  };
  struct Shutdown {};

  std::variant<Track, SetEnabled, Shutdown> value;
};

// The sending end of the telemetry channel. A default-made handle has no receiver: every send is dropped.
class Telemetry {
 public:
  Telemetry() = default;
  explicit Telemetry(Sender<TelemetryMessage> sender) : sender_(std::move(sender)) {}

  void send(TelemetryMessage message) const { sender_.send(std::move(message)); }

 private:
  Sender<TelemetryMessage> sender_;
};

void record_event(const Telemetry& telemetry, std::string_view name);
void record_value(const Telemetry& telemetry, std::string_view name, double value);
void set_enabled(const Telemetry& telemetry, bool enabled);
void shutdown_telemetry(const Telemetry& telemetry);

// The worker's time constants: the longest wait for one message before the flush test, the window after
// which buffered events are sent, and the time-out of one whole upload (of the fallback client's, too).
inline constexpr std::chrono::milliseconds TELEMETRY_RECEIVE_TIMEOUT = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds TELEMETRY_FLUSH_INTERVAL = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds TELEMETRY_HTTP_TIMEOUT = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds TELEMETRY_FALLBACK_HTTP_TIMEOUT = std::chrono::seconds(30);

// The time constants a worker runs with: the program always uses the defaults, tests may shorten them.
struct TelemetryTiming {
  std::chrono::milliseconds receive_timeout = TELEMETRY_RECEIVE_TIMEOUT;
  std::chrono::milliseconds flush_interval = TELEMETRY_FLUSH_INTERVAL;
  std::chrono::milliseconds http_timeout = TELEMETRY_HTTP_TIMEOUT;
  std::chrono::milliseconds fallback_http_timeout = TELEMETRY_FALLBACK_HTTP_TIMEOUT;
};

// Starts the detached thread "telemetry" and returns its handle. `data_dir` holds "telemetry-id" and
// "telemetry-queue.jsonl"; an empty path resolves them against the current folder.
Telemetry start_telemetry(std::filesystem::path data_dir, std::string app, std::string version, bool enabled,
                          TelemetryTiming timing = {});
