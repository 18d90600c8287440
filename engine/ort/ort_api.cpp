#include <cstdio>
#include <mutex>
#include <string>

#include "ort_support.h"
#include "text.h"

const OrtApi* ort_api() {
  static const OrtApi* const api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return api;
}

EngineError map_ort_error(OrtStatus* status) {
  StatusPtr owned(status);
  const char* message = ort_api()->GetErrorMessage(status);
  return map_ort_error(message ? std::string_view(message) : std::string_view());
}

EngineError map_ort_error(std::string_view own_message) {
  return EngineError::msg("ort: " + to_valid_utf8(own_message));
}

namespace {

void discard_log_message(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

void warn_when_avx2_is_missing() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) {
    std::fputs(
        "warning: this processor lacks AVX2, which the inference runtime needs; the program will likely "
        "stop with an illegal-instruction error\n",
        stderr);
  }
}

std::mutex environment_mutex;
std::shared_ptr<OrtEnv> environment_slot;

}  // namespace

EngineResult<std::shared_ptr<OrtEnv>> acquire_environment() {
  std::lock_guard lock(environment_mutex);
  if (environment_slot) return environment_slot;

  const OrtApi* api = ort_api();
  if (api == nullptr) return fail(map_ort_error("the runtime does not offer C API version 27"));
  warn_when_avx2_is_missing();

  OrtEnv* env = nullptr;
  if (OrtStatus* status =
          api->CreateEnvWithCustomLogger(discard_log_message, nullptr, ORT_LOGGING_LEVEL_VERBOSE, "default", &env)) {
    return fail(map_ort_error(status));
  }
  if (OrtStatus* status = api->EnableTelemetryEvents(env)) {
    // No GPU provider was tried on this environment yet, so releasing it is safe.
    api->ReleaseEnv(env);
    return fail(map_ort_error(status));
  }
  // Never released: the deleter does nothing on purpose.
  environment_slot = std::shared_ptr<OrtEnv>(env, [](OrtEnv*) {});
  return environment_slot;
}
