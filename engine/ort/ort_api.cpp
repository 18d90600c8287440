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

// The sessions of this process never run at once (only the separation worker runs them, one after
// another), so they share the environment's thread pool and one CPU arena instead of each keeping its own:
// a bag of four then holds one run's working memory and one set of threads, not four. The pool has the
// runtime's default size, as each session's own pool had, and no inter-op threads, which sessions that
// run their nodes in sequence never used.
EngineResult<OrtEnv*> create_environment(const OrtApi& api) {
  OrtThreadingOptions* raw_threading = nullptr;
  if (OrtStatus* status = api.CreateThreadingOptions(&raw_threading)) return fail(map_ort_error(status));
  OrtOwned<OrtThreadingOptions> threading(raw_threading);
  if (OrtStatus* status = api.SetGlobalIntraOpNumThreads(threading.get(), 0)) return fail(map_ort_error(status));
  if (OrtStatus* status = api.SetGlobalInterOpNumThreads(threading.get(), 1)) return fail(map_ort_error(status));

  OrtEnv* env = nullptr;
  if (OrtStatus* status = api.CreateEnvWithCustomLoggerAndGlobalThreadPools(
          discard_log_message, nullptr, ORT_LOGGING_LEVEL_VERBOSE, "default", threading.get(), &env)) {
    return fail(map_ort_error(status));
  }
  return env;
}

// One CPU arena with the runtime's default settings, for every session that asks for the environment's
// allocators.
EngineResult<void> register_shared_arena(const OrtApi& api, OrtEnv* env) {
  OrtMemoryInfo* raw_memory = nullptr;
  if (OrtStatus* status = api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory))
    return fail(map_ort_error(status));
  OrtOwned<OrtMemoryInfo> memory(raw_memory);
  return ort_check(api.CreateAndRegisterAllocator(env, memory.get(), nullptr));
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

  auto created = create_environment(*api);
  if (!created) return fail(std::move(created).error());
  OrtEnv* env = created.value();
  // No GPU provider was tried on this environment yet, so releasing it on a failure below is safe.
  if (OrtStatus* status = api->EnableTelemetryEvents(env)) {
    api->ReleaseEnv(env);
    return fail(map_ort_error(status));
  }
  if (auto registered = register_shared_arena(*api, env); !registered) {
    api->ReleaseEnv(env);
    return fail(std::move(registered).error());
  }
  // Never released: the deleter does nothing on purpose.
  environment_slot = std::shared_ptr<OrtEnv>(env, [](OrtEnv*) {});
  return environment_slot;
}

EngineResult<void> use_environment_resources(OrtSessionOptions* options) {
  const OrtApi& api = *ort_api();
  if (auto disabled = ort_check(api.DisablePerSessionThreads(options)); !disabled) return disabled;
  return ort_check(api.AddSessionConfigEntry(options, "session.use_env_allocators", "1"));
}
