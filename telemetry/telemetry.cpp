#include "telemetry.h"

void record_event(const Telemetry& telemetry, std::string_view name) {
  telemetry.send(TelemetryMessage{TelemetryMessage::Track{Event{std::string(name), std::nullopt}}});
}

void record_value(const Telemetry& telemetry, std::string_view name, double value) {
  telemetry.send(TelemetryMessage{TelemetryMessage::Track{Event{std::string(name), value}}});
}

void set_enabled(const Telemetry& telemetry, bool enabled) {
  telemetry.send(TelemetryMessage{TelemetryMessage::SetEnabled{enabled}});
}

void shutdown_telemetry(const Telemetry& telemetry) { telemetry.send(TelemetryMessage{TelemetryMessage::Shutdown{}}); }

Telemetry start_telemetry(std::filesystem::path, std::string, std::string, bool, TelemetryTiming) {
  return Telemetry();  // the worker comes with the telemetry work
}
