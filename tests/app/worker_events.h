// The separation worker's events as the tests compare them: (name, compact payload) pairs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_harness.h"

namespace app_testing {

using EmittedEvent = std::pair<std::string, std::string>;
using Events = std::vector<EmittedEvent>;

// Payloads are compared as text, so the key order and the explicit null matter here.
inline const EmittedEvent kLoading{"rezaz:status", R"({"state":"loading","message":null})"};
inline const EmittedEvent kReady{"rezaz:status", R"({"state":"ready","message":null})"};
inline const EmittedEvent kWorking{"rezaz:status", R"({"state":"working","message":null})"};
inline const EmittedEvent kGpuOff{"rezaz:gpu", R"({"active":false})"};

// An ordered_json keeps the keys as written, where a plain json would sort "message" before
// "state". Going through dump also escapes quotes in the message.
inline EmittedEvent error_status(const std::string& message) {
  return {"rezaz:status", nlohmann::ordered_json{{"state", "error"}, {"message", message}}.dump()};
}
inline EmittedEvent start_event(uint64_t id) { return {"rezaz:start", "{\"id\":" + std::to_string(id) + "}"}; }
// A cancelled job is not an error: ok is false but error stays null.
inline EmittedEvent cancelled_result(uint64_t id) {
  return {"rezaz:result", "{\"id\":" + std::to_string(id) + R"(,"ok":false,"cancelled":true,"rezaz":[],"error":null})"};
}
// Has the same keys in the same order as a cancelled result, with the error text escaped by dump.
inline EmittedEvent failed_result(uint64_t id, const std::string& error) {
  const nlohmann::ordered_json result{
      {"id", id}, {"ok", false}, {"cancelled", false}, {"rezaz", nlohmann::json::array()}, {"error", error}};
  return {"rezaz:result", result.dump()};
}

// Keeps the recorded order, so comparing the result also checks sequence and count.
inline Events recorded_events(const testing_support::RecordingHandle& handle) {
  Events events;
  for (const auto& event : handle.events()) events.emplace_back(event.name, event.payload);
  return events;
}

}  // namespace app_testing
