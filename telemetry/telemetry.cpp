/*
 * Connects callers to the telemetry thread through a channel. start_telemetry moves the receiver,
 * inside the configuration, into a detached thread and keeps only the sender for the handle. The
 * other operations each wrap one kind of message and send it, so the thread's state is never
 * touched from here.
 */
#include "telemetry.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "worker.h"

namespace {

void telemetry_thread_main(TelemetryConfig config) {
  pthread_setname_np(pthread_self(), "telemetry");
  // An exception that leaves a thread's function calls std::terminate, so none may pass this
  // point.
  try {
    run_telemetry_worker(std::move(config));
  } catch (...) {
    // Out of memory or a broken invariant ends telemetry alone, never the program.
  }
}

}  // namespace

void record_event(const Telemetry& telemetry, std::string_view name) {
  telemetry.send(TelemetryMessage{TelemetryMessage::Track{Event{std::string(name), std::nullopt}}});
}

void record_value(const Telemetry& telemetry, std::string_view name, double value) {
  telemetry.send(TelemetryMessage{TelemetryMessage::Track{Event{std::string(name), value}}});
}

void set_enabled(const Telemetry& telemetry, bool enabled) {
  telemetry.send(TelemetryMessage{TelemetryMessage::SetEnabled{enabled}});
}

// Only sends the message. The thread is detached and cannot be joined, so this does not wait for
// its last upload or save.
void shutdown_telemetry(const Telemetry& telemetry) { telemetry.send(TelemetryMessage{TelemetryMessage::Shutdown{}}); }

Telemetry start_telemetry(std::filesystem::path data_dir, std::string app, std::string version, bool enabled,
                          TelemetryTiming timing) {
  auto [sender, receiver] = make_channel<TelemetryMessage>();
  TelemetryConfig config{std::move(receiver), std::move(data_dir), std::move(app), std::move(version), enabled, timing};
  try {
    std::thread(telemetry_thread_main, std::move(config)).detach();
  } catch (const std::system_error&) {
    // No thread: the configuration and its receiver are gone, so every send is dropped.
  }
  return Telemetry(std::move(sender));
}
