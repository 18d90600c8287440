/*
 * Feeds one audio segment to a session and gives access to the resulting samples. run_session
 * copies the segment into a caller's buffer, wraps that buffer as a tensor and lets the runtime
 * fill RunOutputs. read_rezaz_output then checks one of those values and returns a pointer into it
 * with an element count. No samples are copied on the way out, so the result is valid only while
 * the RunOutputs that holds the value is alive.
 */
#include "model_run.h"

#include <algorithm>
#include <array>
#include <string>

#include "separate.h"

namespace {

// One segment, two channels, SEGMENT_SAMPLES per channel, stored one channel after the other. The
// input buffer must therefore hold 2 * SEGMENT_SAMPLES floats.
constexpr int64_t INPUT_SHAPE[3] = {1, 2, static_cast<int64_t>(SEGMENT_SAMPLES)};

const char* element_short_name(int element_type) {
  // Indexed by ONNXTensorElementDataType, so the order must follow that enum: 1 gives "f32", 11
  // gives "f64", 22 gives "i4". Values beyond the table read as "undefined".
  static constexpr std::array<const char*, 23> names = {
      "undefined", "f32", "u8",  "i8",   "u16",       "i16",         "i32",     "i64",
      "String",    "bool", "f16", "f64", "u32",       "u64",         "c64",     "c128",
      "bf16",      "f8_e4m3fn", "f8_e4m3fnuz", "f8_e5m2", "f8_e5m2fnuz", "u4", "i4"};
  if (element_type < 0 || element_type >= static_cast<int>(names.size())) return "undefined";
  return names[element_type];
}

// Used for error text only.
const char* value_type_description(ONNXType type) {
  switch (type) {
    case ONNX_TYPE_SEQUENCE:
      return "Sequence";
    case ONNX_TYPE_MAP:
      return "Map";
    case ONNX_TYPE_OPAQUE:
      return "Opaque";
    case ONNX_TYPE_SPARSETENSOR:
      return "SparseTensor";
    case ONNX_TYPE_OPTIONAL:
      return "Optional";
    case ONNX_TYPE_TENSOR:
      return "Tensor";
    default:
      return "Unknown";
  }
}

}  // namespace

// The checks run from kind to element type to memory, and each relies on the one before. The data
// pointer is fetched only after all three have passed.
EngineResult<StemOutput> read_rezaz_output(OrtValue* value) {
  const OrtApi& api = *ort_api();
  ONNXType type{};
  if (OrtStatus* status = api.GetValueType(value, &type)) return fail(map_ort_error(status));
  if (type != ONNX_TYPE_TENSOR) {
    return fail(map_ort_error(std::string("Cannot extract a Tensor<f32> from ") + value_type_description(type)));
  }

  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  if (OrtStatus* status = api.GetTensorTypeAndShape(value, &raw_info)) return fail(map_ort_error(status));
  OrtOwned<OrtTensorTypeAndShapeInfo> info(raw_info);
  ONNXTensorElementDataType element_type{};
  if (OrtStatus* status = api.GetTensorElementType(info.get(), &element_type)) return fail(map_ort_error(status));
  // The cast to const float* at the end depends on this; a half-precision tensor, for example, is
  // refused and not converted.
  if (element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return fail(map_ort_error(std::string("Cannot extract Tensor<f32> from Tensor<") +
                              element_short_name(element_type) + ">"));
  }

  const OrtMemoryInfo* memory = nullptr;  // owned by the value
  if (OrtStatus* status = api.GetTensorMemoryInfo(value, &memory)) return fail(map_ort_error(status));
  OrtMemoryInfoDeviceType device{};
  api.MemoryInfoGetDeviceType(memory, &device);
  // Memory of another device is still accepted when its type marks it as readable by the CPU.
  // memory_type starts at the default, so if the query fails without setting it, the value is
  // refused.
  if (device != OrtMemoryInfoDeviceType_CPU) {
    OrtMemType memory_type = OrtMemTypeDefault;
    StatusPtr(api.MemoryInfoGetMemType(memory, &memory_type));
    if (memory_type != OrtMemTypeCPUInput && memory_type != OrtMemTypeCPUOutput) {
      const char* device_name = "";
      StatusPtr(api.MemoryInfoGetName(memory, &device_name));
      return fail(map_ort_error(std::string("Cannot extract from value on device `") +
                                (device_name ? device_name : "") + "`, which is not CPU accessible"));
    }
  }

  size_t dimension_count = 0;
  if (OrtStatus* status = api.GetDimensionsCount(info.get(), &dimension_count)) return fail(map_ort_error(status));
  std::vector<int64_t> dimensions(dimension_count);
  if (OrtStatus* status = api.GetDimensions(info.get(), dimensions.data(), dimension_count))
    return fail(map_ort_error(status));

  void* data = nullptr;
  if (OrtStatus* status = api.GetTensorMutableData(value, &data)) return fail(map_ort_error(status));

  // Only a lower bound: a tensor with five dimensions passes. A scalar is reported with 0
  // dimensions.
  if (dimension_count < 4) {
    const char* noun = dimension_count == 1 ? " dimension" : " dimensions";
    return fail(EngineError::msg("model output rezaz has " + std::to_string(dimension_count) + noun +
                                 ", expected 4"));
  }
  // The product of all dimensions, so [1, 4, 2, 1000] gives 8000 and any zero dimension gives 0. A
  // negative dimension also gives 0, since converting it to size_t would yield a huge count.
  size_t elements = 1;
  for (int64_t dimension : dimensions) {
    if (dimension < 0) {
      elements = 0;
      break;
    }
    elements *= static_cast<size_t>(dimension);
  }
  return StemOutput{static_cast<const float*>(data), elements};
}

// input_copy must already be at least as long as the segment, because std::copy does not grow it,
// and outputs must have one slot per session output. The values arrive in the order of
// session.outputs(), which is how a caller finds an output by name.
EngineResult<void> run_session(const ModelSession& session, const std::vector<float>& segment,
                               std::vector<float>& input_copy, RunOutputs& outputs,
                               std::chrono::nanoseconds* in_runs) {
  const OrtApi& api = *ort_api();
  OrtMemoryInfo* raw_memory = nullptr;
  if (OrtStatus* status = api.CreateMemoryInfo("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault, &raw_memory))
    return fail(map_ort_error(status));
  OrtOwned<OrtMemoryInfo> memory(raw_memory);

  // The input tensor runs over its own copy of the segment.
  std::copy(segment.begin(), segment.end(), input_copy.begin());
  OrtValue* raw_input = nullptr;
  // The tensor borrows input_copy and does not own it, so the buffer must not be resized or freed
  // before Run returns. The length is given in bytes, not in floats.
  if (OrtStatus* status = api.CreateTensorWithDataAsOrtValue(
          memory.get(), input_copy.data(), input_copy.size() * sizeof(float), INPUT_SHAPE, 3,
          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input))
    return fail(map_ort_error(status));
  OrtOwned<OrtValue> input(raw_input);

  // These pointers refer to the strings inside the session's port descriptions, so nothing is
  // copied.
  std::vector<const char*> output_names;
  output_names.reserve(session.outputs().size());
  for (const auto& port : session.outputs()) output_names.push_back(port.name.c_str());
  const char* input_names[] = {"mix"};
  const OrtValue* inputs[] = {input.get()};
  const auto started = std::chrono::steady_clock::now();
  // The output slots are null on entry, which asks the runtime to allocate the values; RunOutputs
  // releases them later.
  OrtStatus* status = api.Run(session.handle(), nullptr, input_names, inputs, 1, output_names.data(),
                              output_names.size(), outputs.values.data());
  // Added before the status is looked at, so a failed run counts too. The sum lets one counter
  // cover many segments.
  if (in_runs) *in_runs += std::chrono::steady_clock::now() - started;
  if (status) return fail(map_ort_error(status));
  return {};
}
