/*
 * Turns the shared status and engine records into JSON objects with a fixed key order and returns
 * copies of the records themselves, so a caller can read one without keeping its lock.
 */
#include "state.h"

#include "json_form.h"

nlohmann::ordered_json engine_status_json(const EngineStatus& status) {
  nlohmann::ordered_json json;
  json["state"] = status.state;
  json["message"] = optional_json(status.message);
  return json;
}

std::string serialize_engine_status(const EngineStatus& status) { return compact_json(engine_status_json(status)); }

nlohmann::ordered_json engine_info_json(const EngineInfo& info) {
  nlohmann::ordered_json json;
  json["model"] = info.model;
  json["gpuRequested"] = info.gpuRequested;
  return json;
}

EngineStatus get_status(const AppState& state) { return state.status->get(); }

EngineInfo get_engine(const AppState& state) { return state.engine.get(); }
