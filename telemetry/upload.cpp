/*
 * Joins the buffered events into one JSON body, posts it, and lets the status decide what stays in
 * the buffer.
 */
#include "upload.h"

#include "json_form.h"
#include "number_form.h"

namespace {

std::string event_object(const Event& event) {
  std::string object = "{";
  // "d" goes before "e" to keep the keys sorted; it brings its own comma because "e" always
  // follows.
  if (event.d) object += "\"d\":" + json_number(*event.d) + ",";
  object += "\"e\":" + json_string(event.e) + "}";
  return object;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string build_payload(const TelemetryWorker& worker) {
  std::string body = "{\"app\":" + json_string(worker.app) + ",\"events\":[";
  for (size_t i = 0; i < worker.events.size(); ++i) {
    if (i > 0) body += ',';
    body += event_object(worker.events[i]);
  }
  body += "],\"installId\":" + json_string(worker.install_id);
  body += ",\"os\":" + json_string(worker.os);
  body += ",\"version\":" + json_string(worker.version) + "}";
  return body;
}

void flush_events(TelemetryWorker& worker) {
  if (worker.events.empty() || !worker.enabled) return;
  const auto status = worker.client.post_json(worker.url, build_payload(worker));
  // No answer and a status such as 500 are treated alike: the events stay for a later flush.
  if (status && is_success(*status)) {
    worker.events.clear();
    return;
  }
  // The oldest events are at the front. With 620 buffered, the first 120 go and the newest 500
  // stay.
  if (worker.events.size() > TELEMETRY_MAX_KEPT)
    worker.events.erase(worker.events.begin(), worker.events.end() - static_cast<std::ptrdiff_t>(TELEMETRY_MAX_KEPT));
}
