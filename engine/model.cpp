/*
 * Loads one model file or a bag of four into ONNX Runtime sessions and works out which stems they
 * supply. load_engine calls create_session for each path; that acquires the shared environment,
 * sets the session options, opens the model and has read_ports record the name, type and shape of
 * its inputs and outputs. The recorded shapes let single_model_stems choose between four and six
 * stem names without running the model. The first error stops the load and is passed up, and the
 * sessions made so far are released.
 */
#include "model.h"

#include <sys/stat.h>

#include "leak_check.h"
#include "ort/ort_support.h"
#include "text.h"

// environment_ is declared before session_, so on destruction the session is released first, while
// its reference to the environment is still held.
ModelSession::ModelSession(std::shared_ptr<OrtEnv> environment,
                           OrtOwned<OrtSession> session,
                           std::vector<PortDescription> inputs, std::vector<PortDescription> outputs,
                           bool gpu_attached)
    : environment_(std::move(environment)),
      session_(std::move(session)),
      inputs_(std::move(inputs)),
      outputs_(std::move(outputs)),
      gpu_attached_(gpu_attached) {}

namespace {

// Sparse tensors, opaque values and unknown types fall to Other, so read_ports reads no shape for
// them.
ValueKind value_kind(ONNXType type) {
  switch (type) {
    case ONNX_TYPE_TENSOR:
      return ValueKind::Tensor;
    case ONNX_TYPE_SEQUENCE:
      return ValueKind::Sequence;
    case ONNX_TYPE_MAP:
      return ValueKind::Map;
    case ONNX_TYPE_OPTIONAL:
      return ValueKind::Optional;
    default:
      return ValueKind::Other;
  }
}

// Called for tensor ports only; other ports keep element type 0 and empty dimension lists. The
// port must be fresh, because symbolic names are appended, not replaced.
EngineResult<void> read_tensor_type(const OrtTypeInfo* type_info, PortDescription& port) {
  const OrtApi& api = *ort_api();
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;  // owned by type_info
  if (auto checked = ort_check(api.CastTypeInfoToTensorInfo(type_info, &tensor)); !checked) return checked;
  ONNXTensorElementDataType element_type{};
  if (auto checked = ort_check(api.GetTensorElementType(tensor, &element_type)); !checked) return checked;
  port.element_type = element_type;
  size_t count = 0;
  if (auto checked = ort_check(api.GetDimensionsCount(tensor, &count)); !checked) return checked;
  // The runtime fills a buffer sized by the caller, which is why the count is asked first. A
  // scalar has count 0 and leaves both lists empty.
  port.dimensions.assign(count, 0);
  if (auto checked = ort_check(api.GetDimensions(tensor, port.dimensions.data(), count)); !checked)
    return checked;
  std::vector<const char*> symbolic(count, nullptr);
  if (auto checked = ort_check(api.GetSymbolicDimensions(tensor, symbolic.data(), count)); !checked)
    return checked;
  // Copied into strings because the pointers belong to type_info, which read_ports releases after
  // each port. An unnamed dimension still gets an entry, so index i here matches dimensions[i].
  for (const char* name : symbolic) port.symbolic_dimensions.emplace_back(name ? name : "");
  return {};
}

// Name and type of every input (or output) of the session, in model order.
EngineResult<std::vector<PortDescription>> read_ports(OrtSession* session, OrtAllocator* allocator,
                                                      bool outputs) {
  const OrtApi& api = *ort_api();
  size_t count = 0;
  // The input and output calls have the same signatures, so one loop can serve both directions.
  auto count_call = outputs ? api.SessionGetOutputCount : api.SessionGetInputCount;
  auto name_call = outputs ? api.SessionGetOutputName : api.SessionGetInputName;
  auto type_call = outputs ? api.SessionGetOutputTypeInfo : api.SessionGetInputTypeInfo;
  if (auto checked = ort_check(count_call(session, &count)); !checked) return fail(std::move(checked).error());

  std::vector<PortDescription> ports(count);
  for (size_t index = 0; index < count; ++index) {
    char* name = nullptr;
    if (OrtStatus* status = name_call(session, index, allocator, &name)) return fail(map_ort_error(status));
    ports[index].name = name;
    // The name was allocated by this allocator and must go back to it; the port keeps its own
    // copy. A failure to free is ignored.
    StatusPtr(api.AllocatorFree(allocator, name));

    OrtTypeInfo* raw_type = nullptr;
    if (OrtStatus* status = type_call(session, index, &raw_type)) return fail(map_ort_error(status));
    // Owned per iteration, so an early return below also releases it.
    OrtOwned<OrtTypeInfo> type_info(raw_type);
    ONNXType onnx_type{};
    if (OrtStatus* status = api.GetOnnxTypeFromTypeInfo(type_info.get(), &onnx_type))
      return fail(map_ort_error(status));
    ports[index].kind = value_kind(onnx_type);
    if (ports[index].kind == ValueKind::Tensor) {
      if (auto read = read_tensor_type(type_info.get(), ports[index]); !read) return fail(std::move(read).error());
    }
  }
  return ports;
}

}  // namespace

EngineResult<ModelSession> create_session(const std::filesystem::path& path, bool gpu) {
  // Must come before the table is dereferenced: acquire_environment is what reports a runtime that
  // returns no API table.
  auto environment = acquire_environment();
  if (!environment) return fail(std::move(environment).error());
  const OrtApi& api = *ort_api();

  OrtSessionOptions* raw_options = nullptr;
  if (OrtStatus* status = api.CreateSessionOptions(&raw_options)) return fail(map_ort_error(status));
  OrtOwned<OrtSessionOptions> options(raw_options);

  // A failure here is dropped and loading goes on, unlike the calls below, whose errors end it.
  StatusPtr(api.SessionOptionsSetEpSelectionPolicy(options.get(), OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY));
  if (OrtStatus* status = api.SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_LAYOUT))
    return fail(map_ort_error(status));
  // Has to be set before CreateSession, or the session would build its own thread pool and arena.
  if (auto shared = use_environment_resources(options.get()); !shared) return fail(std::move(shared).error());

  bool gpu_attached = false;
  if (gpu) {
    const char* const* no_keys = nullptr;
    // ONNX Runtime 1.27.0 keeps 32 bytes for good at every attempt, whether a GPU is found or not.
    LeakCheckExemption kept_by_the_runtime;
    // A null status means success. An error is not fatal: the session is then created without this
    // provider, and gpu_attached stays false to tell the caller.
    StatusPtr appended(api.SessionOptionsAppendExecutionProvider(options.get(), "WebGPU", no_keys, no_keys, 0));
    gpu_attached = appended == nullptr;
  }

  struct stat metadata;
  // Gives a missing file its own message before the runtime sees the path. A folder passes this
  // check and is left to CreateSession.
  if (::stat(path.c_str(), &metadata) != 0) {
    return fail(map_ort_error("File at `" + path_text(path) + "` does not exist"));
  }

  OrtSession* raw_session = nullptr;
  if (OrtStatus* status = api.CreateSession(environment.value().get(), path.c_str(), options.get(), &raw_session))
    return fail(map_ort_error(status));
  OrtOwned<OrtSession> session(raw_session);

  // The default allocator belongs to the runtime and is not released here.
  OrtAllocator* allocator = nullptr;
  if (OrtStatus* status = api.GetAllocatorWithDefaultOptions(&allocator)) return fail(map_ort_error(status));
  auto inputs = read_ports(session.get(), allocator, false);
  if (!inputs) return fail(std::move(inputs).error());
  auto outputs = read_ports(session.get(), allocator, true);
  if (!outputs) return fail(std::move(outputs).error());

  return ModelSession(std::move(environment).value(), std::move(session), std::move(inputs).value(), std::move(outputs).value(), gpu_attached);
}

namespace {

// The stem table of a single model, read from the second dimension of its first "rezaz" output.
EngineResult<std::span<const std::string_view>> single_model_stems(const ModelSession& session) {
  // Shape [1, 6, 2, n] gives the six names and [1, 4, 2, n] the four. A dynamic second dimension
  // is -1 and ends in the error, as does any other number. The spans point at constants with
  // static storage, so they outlive the session.
  for (const auto& output : session.outputs()) {
    if (output.name != "rezaz") continue;
    // Leaves the loop for the four-name default, the same result as for a model without such an
    // output.
    if (output.kind != ValueKind::Tensor || output.dimensions.size() < 2) break;
    const int64_t stems = output.dimensions[1];
    if (stems == 4) return std::span<const std::string_view>(FOUR_STEM_NAMES);
    if (stems == 6) return std::span<const std::string_view>(SIX_STEM_NAMES);
    return fail(EngineError::msg("unsupported model: " + std::to_string(stems) + " stems"));
  }
  return std::span<const std::string_view>(FOUR_STEM_NAMES);
}

}  // namespace

// Sessions are stored in the order of the paths, and for a bag that order decides which stem each
// model supplies. The number of files is checked after loading, so a file that fails to load is
// reported before a wrong count.
EngineResult<SeparationEngine> load_engine(const std::vector<std::filesystem::path>& paths, bool gpu) {
  SeparationEngine engine;
  engine.gpu = gpu;
  for (const auto& path : paths) {
    auto session = create_session(path, gpu);
    if (!session) return fail(std::move(session).error());
    engine.sessions.push_back(std::move(session).value());
  }

  if (engine.sessions.size() == 1) {
    auto stems = single_model_stems(engine.sessions.front());
    if (!stems) return fail(std::move(stems).error());
    engine.stem_names = stems.value();
  } else if (engine.sessions.size() == 4) {
    // The outputs of a bag's models are not inspected here; the names go by position alone.
    engine.stem_names = FOUR_STEM_NAMES;
  } else {
    return fail(EngineError::msg("expected 1 model file or a bag of 4, got " + std::to_string(paths.size())));
  }

  // Starts from the wish, so it is false when no GPU was asked for. In a bag, one session without
  // the provider is enough to make it false.
  engine.gpu_attached = gpu;
  for (const auto& session : engine.sessions) engine.gpu_attached = engine.gpu_attached && session.gpu_attached();
  return engine;
}
