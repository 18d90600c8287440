#include "separate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "ort/ort_support.h"

namespace {

constexpr size_t STEM_STRIDE = 2 * SEGMENT_SAMPLES;  // floats per stem in the output: two channels
constexpr int64_t INPUT_SHAPE[3] = {1, 2, static_cast<int64_t>(SEGMENT_SAMPLES)};

// w: rising ramp over [0, RAMP_SAMPLES), 1 in the middle, falling ramp over the last RAMP_SAMPLES.
std::vector<float> build_window() {
  std::vector<float> window(SEGMENT_SAMPLES, 1.0f);
  const float divisor = static_cast<float>(RAMP_SAMPLES - 1);
  for (size_t j = 0; j < RAMP_SAMPLES; ++j) {
    const float ramp = static_cast<float>(j) / divisor;
    window[j] = ramp;
    window[SEGMENT_SAMPLES - 1 - j] = ramp;
  }
  return window;
}

const char* element_short_name(int element_type) {
  static constexpr std::array<const char*, 23> names = {
      "undefined", "f32", "u8",  "i8",   "u16",       "i16",         "i32",     "i64",
      "String",    "bool", "f16", "f64", "u32",       "u64",         "c64",     "c128",
      "bf16",      "f8_e4m3fn", "f8_e4m3fnuz", "f8_e5m2", "f8_e5m2fnuz", "u4", "i4"};
  if (element_type < 0 || element_type >= static_cast<int>(names.size())) return "undefined";
  return names[element_type];
}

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

// The output values of one run, released together.
struct RunOutputs {
  std::vector<OrtValue*> values;
  explicit RunOutputs(size_t count) : values(count, nullptr) {}
  ~RunOutputs() {
    for (OrtValue* value : values)
      if (value) ort_api()->ReleaseValue(value);
  }
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;
};

// The "rezaz" output as a flat array of floats readable by the CPU.
struct StemOutput {
  const float* data = nullptr;
  size_t elements = 0;
};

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
  if (element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return fail(map_ort_error(std::string("Cannot extract Tensor<f32> from Tensor<") +
                              element_short_name(element_type) + ">"));
  }

  const OrtMemoryInfo* memory = nullptr;  // owned by the value
  if (OrtStatus* status = api.GetTensorMemoryInfo(value, &memory)) return fail(map_ort_error(status));
  OrtMemoryInfoDeviceType device{};
  api.MemoryInfoGetDeviceType(memory, &device);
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

  if (dimension_count < 4) {
    return fail(EngineError::msg("model output rezaz has " + std::to_string(dimension_count) +
                                 " dimensions, expected 4"));
  }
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

// Runs one session on one segment and returns its outputs; `rezaz` is the index of the "rezaz" output.
EngineResult<void> run_session(const ModelSession& session, const std::vector<float>& segment,
                               RunOutputs& outputs) {
  const OrtApi& api = *ort_api();
  OrtMemoryInfo* raw_memory = nullptr;
  if (OrtStatus* status = api.CreateMemoryInfo("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault, &raw_memory))
    return fail(map_ort_error(status));
  OrtOwned<OrtMemoryInfo> memory(raw_memory);

  // The input tensor runs over its own copy of the segment, freed with the tensor.
  std::vector<float> input_copy(segment);
  OrtValue* raw_input = nullptr;
  if (OrtStatus* status = api.CreateTensorWithDataAsOrtValue(
          memory.get(), input_copy.data(), input_copy.size() * sizeof(float), INPUT_SHAPE, 3,
          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input))
    return fail(map_ort_error(status));
  OrtOwned<OrtValue> input(raw_input);

  std::vector<const char*> output_names;
  output_names.reserve(session.outputs().size());
  for (const auto& port : session.outputs()) output_names.push_back(port.name.c_str());
  const char* input_names[] = {"mix"};
  const OrtValue* inputs[] = {input.get()};
  if (OrtStatus* status = api.Run(session.handle(), nullptr, input_names, inputs, 1, output_names.data(),
                                  output_names.size(), outputs.values.data()))
    return fail(map_ort_error(status));
  return {};
}

// acc[i] += out[i] * w[i] for both channels of one stem.
void accumulate(const float* out, const float* window, float* left, float* right, size_t count) {
  const float* out_right = out + SEGMENT_SAMPLES;
  for (size_t i = 0; i < count; ++i) left[i] += out[i] * window[i];
  for (size_t i = 0; i < count; ++i) right[i] += out_right[i] * window[i];
}

}  // namespace

SeparationOutcome separate(const SeparationEngine& engine, const StereoBuffer& signal,
                           const ProgressCallback& callback) {
  SeparationOutcome outcome;
  const size_t n = signal.left.size();
  if (n == 0) {
    outcome.error = EngineError::msg("empty input");
    return outcome;
  }
  if (signal.right.size() != n) {
    outcome.error = EngineError::msg("left and right channels differ in length");
    return outcome;
  }

  const size_t models = engine.sessions.size();
  const size_t stems = engine.stem_count();
  const size_t segments = (n + HOP_SAMPLES - 1) / HOP_SAMPLES;
  const uint64_t total = static_cast<uint64_t>(models) * segments;

  // Where each session's "rezaz" output sits among its outputs.
  std::vector<size_t> rezaz_index(models);
  for (size_t k = 0; k < models; ++k) {
    const auto& ports = engine.sessions[k].outputs();
    const auto found = std::find_if(ports.begin(), ports.end(), [](const auto& p) { return p.name == "rezaz"; });
    if (found == ports.end()) {
      outcome.error = EngineError::msg("model has no output named rezaz");
      return outcome;
    }
    rezaz_index[k] = static_cast<size_t>(found - ports.begin());
  }

  const std::vector<float> window = build_window();
  std::vector<StereoBuffer> accumulators(stems);
  for (auto& accumulator : accumulators) {
    accumulator.left.assign(n, 0.0f);
    accumulator.right.assign(n, 0.0f);
  }
  std::vector<float> weights(n, 0.0f);
  std::vector<float> segment(2 * SEGMENT_SAMPLES, 0.0f);

  for (size_t c = 0; c < segments; ++c) {
    const size_t start = c * HOP_SAMPLES;
    const size_t end = std::min(n, start + SEGMENT_SAMPLES);
    const size_t z = end - start;

    std::fill(segment.begin(), segment.end(), 0.0f);
    std::memcpy(segment.data(), signal.left.data() + start, z * sizeof(float));
    std::memcpy(segment.data() + SEGMENT_SAMPLES, signal.right.data() + start, z * sizeof(float));

    for (size_t k = 0; k < models; ++k) {
      if (!callback(c * models + k, total)) {
        outcome.cancelled = true;
        return outcome;
      }
      const ModelSession& session = engine.sessions[k];
      RunOutputs outputs(session.outputs().size());
      if (auto ran = run_session(session, segment, outputs); !ran) {
        outcome.error = std::move(ran).error();
        return outcome;
      }
      auto rezaz = read_rezaz_output(outputs.values[rezaz_index[k]]);
      if (!rezaz) {
        outcome.error = std::move(rezaz).error();
        return outcome;
      }

      const size_t first_stem = models == 1 ? 0 : k;
      const size_t last_stem = models == 1 ? stems : k + 1;
      for (size_t m = first_stem; m < last_stem; ++m) {
        const size_t needed = m * STEM_STRIDE + SEGMENT_SAMPLES + z;
        if (rezaz.value().elements < needed) {
          outcome.error = EngineError::msg("model output rezaz holds " + std::to_string(rezaz.value().elements) +
                                           " values, too few for stem " + std::to_string(m));
          return outcome;
        }
        accumulate(rezaz.value().data + m * STEM_STRIDE, window.data(), accumulators[m].left.data() + start,
                   accumulators[m].right.data() + start, z);
      }
    }
    float* weight = weights.data() + start;
    for (size_t i = 0; i < z; ++i) weight[i] += window[i];
  }
  callback(total, total);

  for (float& weight : weights) weight = std::max(weight, WEIGHT_FLOOR);
  for (auto& accumulator : accumulators) {
    float* left = accumulator.left.data();
    float* right = accumulator.right.data();
    const float* weight = weights.data();
    for (size_t i = 0; i < n; ++i) left[i] /= weight[i];
    for (size_t i = 0; i < n; ++i) right[i] /= weight[i];
  }

  outcome.stems.reserve(stems);
  for (size_t s = 0; s < stems; ++s) outcome.stems.push_back(Stem{engine.stem_names[s], std::move(accumulators[s])});
  return outcome;
}
