/*
 * Runs the whole life of the telemetry thread. It prepares the client, the address and the
 * identifier, takes over the events left by the last run, then handles messages until a Shutdown
 * arrives or the channel closes, and finally sends or saves what is left. The state lives in one
 * TelemetryWorker, a local of run_telemetry_worker that the steps share by reference without a
 * lock.
 */
#include "worker.h"

#include <cstdlib>
#include <optional>
#include <system_error>
#include <variant>

#include "build_config.h"
#include "install_id.h"
#include "queue_file.h"
#include "text.h"
#include "upload.h"

namespace {

using Clock = std::chrono::steady_clock;

void remove_file(const std::filesystem::path& path) {
  // The overload with an error code does not throw on a file system error, and a missing file is
  // no error to it.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Time since `since`, nothing when the clock reads earlier.
Clock::duration elapsed_since(Clock::time_point since) {
  const Clock::duration elapsed = Clock::now() - since;
  return elapsed < Clock::duration::zero() ? Clock::duration::zero() : elapsed;
}

// Milliseconds as (whole seconds + nanoseconds / 1e9) * 1000 in double.
double milliseconds_of(Clock::duration duration) {
  // For 1.5 s this gives 1 second and 500000000 nanoseconds, hence (1 + 0.5) * 1000 = 1500.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9) * 1000.0;
}

enum class Step { Continue, End };

Step handle_message(TelemetryWorker& worker, TelemetryMessage& message) {
  if (auto* track = std::get_if<TelemetryMessage::Track>(&message.value)) {
    // Events that arrive while telemetry is off are dropped, not kept for when it is turned on
    // again.
    if (worker.enabled) worker.events.push_back(std::move(track->event));
    return Step::Continue;
  }
  if (const auto* set = std::get_if<TelemetryMessage::SetEnabled>(&message.value)) {
    worker.enabled = set->enabled;
    // Turning telemetry off also discards what was collected before, both in memory and on disk.
    if (!set->enabled) {
      worker.events.clear();
      remove_file(worker.queue_path);
    }
    return Step::Continue;
  }
  return Step::End;  // Shutdown
}

bool flush_due(const TelemetryWorker& worker, Clock::time_point window_start, const TelemetryTiming& timing) {
  // A full batch is due whatever the age of the window; a smaller one waits for the interval, and
  // an empty buffer is never due by time.
  if (worker.events.size() >= TELEMETRY_BATCH_SIZE) return true;
  return !worker.events.empty() && elapsed_since(window_start) >= timing.flush_interval;
}

void receive_loop(TelemetryWorker& worker, Receiver<TelemetryMessage>& receiver, const TelemetryTiming& timing) {
  Clock::time_point window_start = Clock::now();
  for (;;) {
    ReceiveStatus status = ReceiveStatus::Timeout;
    // A time-out brings no message but still reaches the flush test below, so buffered events go
    // out even when no new ones arrive.
    auto message = receiver.recv_for(timing.receive_timeout, status);
    if (status == ReceiveStatus::Closed) return;
    if (message && handle_message(worker, *message) == Step::End) return;
    if (flush_due(worker, window_start, timing)) {
      flush_events(worker);
      // The window restarts only after a flush, successful or not. A failed upload thus waits a
      // full interval before the next try, unless the buffer still holds a full batch. After a
      // quiet stretch longer than the interval, the first event is sent at once.
      window_start = Clock::now();
    }
  }
}

void finish(TelemetryWorker& worker) {
  if (!worker.enabled) return;
  // The closing event carries the run time in milliseconds and joins the last upload. If that
  // fails, flush_events leaves the events in the buffer and they are saved for the next run.
  worker.events.push_back(Event{"app_close", milliseconds_of(elapsed_since(worker.started_at))});
  flush_events(worker);
  if (!worker.events.empty()) save_queue(worker.queue_path, worker.events);
}

}  // namespace

std::string telemetry_api_base() {
  const char* value = std::getenv(kApiBaseVariable);
  // A variable that is unset or not valid UTF-8 falls back to the built-in base.
  if (value && is_valid_utf8(value)) return value;
  return build_config::kApiBase;
}

void run_telemetry_worker(TelemetryConfig config) {
  std::optional<HttpClient> client =
      make_http_client(config.timing.http_timeout, config.timing.fallback_http_timeout);
  if (!client) return;
  std::string url = telemetry_api_base() + kTelemetryPath;
  std::optional<std::string> install_id = load_install_id(config.data_dir);
  if (!install_id) return;

  TelemetryWorker worker{
      .url = std::move(url),
      .version = std::move(config.version),
      .install_id = std::move(*install_id),
      .os = kTelemetryOs,
      .events = {},
      .queue_path = config.data_dir / kQueueFileName,
      .started_at = Clock::now(),
      .client = std::move(*client),
      .app = std::move(config.app),
      .enabled = config.enabled,
  };
  if (worker.enabled) load_queue(worker.queue_path, worker.events);
  // This must follow the load, which reads the same file. The file goes even when telemetry is
  // off; finish writes it anew if events remain.
  remove_file(worker.queue_path);

  receive_loop(worker, config.receiver, config.timing);
  finish(worker);
}
