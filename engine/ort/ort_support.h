// Owners for runtime handles, the one error mapping, and the process-wide runtime environment.
#pragma once

#include <memory>
#include <string_view>

#include "../error.h"
#include "ort_api.h"
#include "ort_owned.h"

// The API table of version 27; null when the loaded runtime does not offer it.
const OrtApi* ort_api();

// Every runtime failure becomes "ort: {}" with the runtime's message, or with the engine's own message.
// The status is released.
EngineError map_ort_error(OrtStatus* status);
EngineError map_ort_error(std::string_view own_message);

// Runs a call that returns a status; an error when the status is set.
inline EngineResult<void> ort_check(OrtStatus* status) {
  if (status != nullptr) return fail(map_ort_error(status));
  return {};
}

// The process-wide environment, created on first use and never released (releasing it after a failed
// "WebGPU" append crashes the 1.27.0 runtime; it is meant to live as long as the process anyway). It owns
// the one thread pool and the one CPU arena that every session uses.
EngineResult<std::shared_ptr<OrtEnv>> acquire_environment();

// Makes a session run on the environment's thread pool and allocate from its arena.
EngineResult<void> use_environment_resources(OrtSessionOptions* options);
