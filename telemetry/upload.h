// The upload of the buffered events: one POST of a JSON batch to the web service.
#pragma once

#include <cstddef>
#include <string>

#include "worker.h"

inline constexpr size_t TELEMETRY_MAX_KEPT = 500;

// The compact JSON body: {"app":...,"events":[...],"installId":...,"os":...,"version":...}, each event
// {"d":value,"e":name} or {"e":name}; keys sorted, the number form of json_number.
std::string build_payload(const TelemetryWorker& worker);

// Sends every buffered event in one request. A 2xx answer empties the buffer; anything else keeps it, cut
// to the newest TELEMETRY_MAX_KEPT. Does nothing when the buffer is empty or analytics is off.
void flush_events(TelemetryWorker& worker);
