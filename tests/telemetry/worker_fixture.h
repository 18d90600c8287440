// A telemetry worker state for calling flush_events directly.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "upload.h"
#include "worker.h"

// Fixed, so that expected payloads can be written out literally.
inline constexpr const char* kTestInstallId = "00112233445566778899aabbccddeeff";

// The worker starts enabled and with an empty queue path. The timeout is built into its client, so
// a test that needs a shorter one must pass it here; changing the worker later is too late.
inline TelemetryWorker test_worker(std::string url, std::vector<Event> events,
                                   std::chrono::milliseconds timeout = TELEMETRY_HTTP_TIMEOUT) {
  return TelemetryWorker{
      .url = std::move(url),
      .version = "0.5.0",
      .install_id = kTestInstallId,
      .os = kTelemetryOs,
      .events = std::move(events),
      .queue_path = {},
      .started_at = std::chrono::steady_clock::now(),
      .client = std::move(*HttpClient::configured(timeout)),
      .app = "rezaz",
      .enabled = true,
  };
}
