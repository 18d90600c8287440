#include "separate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <sys/mman.h>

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

// Runs one session on one segment, filling `outputs`.
EngineResult<void> run_session(const ModelSession& session, const std::vector<float>& segment,
                               std::vector<float>& input_copy, RunOutputs& outputs, SeparationTimings* timings) {
  const OrtApi& api = *ort_api();
  OrtMemoryInfo* raw_memory = nullptr;
  if (OrtStatus* status = api.CreateMemoryInfo("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault, &raw_memory))
    return fail(map_ort_error(status));
  OrtOwned<OrtMemoryInfo> memory(raw_memory);

  // The input tensor runs over its own copy of the segment.
  std::copy(segment.begin(), segment.end(), input_copy.begin());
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
  const auto started = std::chrono::steady_clock::now();
  OrtStatus* status = api.Run(session.handle(), nullptr, input_names, inputs, 1, output_names.data(),
                              output_names.size(), outputs.values.data());
  if (timings) timings->in_runs += std::chrono::steady_clock::now() - started;
  if (status) return fail(map_ort_error(status));
  return {};
}

// A zero-filled sample list. Large ones are backed by transparent huge pages where the system offers
// them, which makes first touching the memory far cheaper than with 4 KiB pages.
std::vector<float> zeroed_samples(size_t count) {
  std::vector<float> samples;
  samples.reserve(count);
  constexpr size_t huge_page = size_t(2) << 20;
  const size_t bytes = count * sizeof(float);
  if (bytes >= 4 * huge_page) {
    const auto first = (reinterpret_cast<uintptr_t>(samples.data()) + huge_page - 1) & ~(huge_page - 1);
    const auto last = (reinterpret_cast<uintptr_t>(samples.data()) + bytes) & ~(huge_page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  samples.resize(count, 0.0f);
  return samples;
}

// Where one segment's samples stand in the overlap-add, relative to the segment start:
// [0, overlap_end) already holds the previous segment's tail; [0, final_end) is touched by no later
// segment, so it is divided by its finished weight right away; [final_end, count) waits for the next one.
struct SegmentSpan {
  size_t overlap_end;
  size_t final_end;
  size_t count;
};

// One channel of one stem: acc = acc + out * w, and the finished samples divided by max(weight, floor).
// The arithmetic is exactly that of accumulating every segment first and dividing at the end.
void add_segment(const float* __restrict out, const float* __restrict window, const float* __restrict weight,
                 float* __restrict acc, SegmentSpan span) {
  for (size_t i = 0; i < span.overlap_end; ++i)
    acc[i] = (acc[i] + out[i] * window[i]) / std::max(weight[i], WEIGHT_FLOOR);
  for (size_t i = span.overlap_end; i < span.final_end; ++i)
    acc[i] = (0.0f + out[i] * window[i]) / std::max(weight[i], WEIGHT_FLOOR);
  for (size_t i = span.final_end; i < span.count; ++i) acc[i] = 0.0f + out[i] * window[i];
}

SeparationOutcome separate_segments(const SeparationEngine& engine, const StereoBuffer& signal,
                                    const ProgressCallback& callback, SeparationTimings* timings) {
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

  // Where each session's "rezaz" output sits among its outputs; a session without one fails after its
  // first run, like any other unusable output.
  constexpr size_t NO_REZAZ = SIZE_MAX;
  std::vector<size_t> rezaz_index(models, NO_REZAZ);
  for (size_t k = 0; k < models; ++k) {
    const auto& ports = engine.sessions[k].outputs();
    const auto found = std::find_if(ports.begin(), ports.end(), [](const auto& p) { return p.name == "rezaz"; });
    if (found != ports.end()) rezaz_index[k] = static_cast<size_t>(found - ports.begin());
  }

  const std::vector<float> window = build_window();
  std::vector<StereoBuffer> accumulators(stems);
  for (auto& accumulator : accumulators) {
    accumulator.left = zeroed_samples(n);
    accumulator.right = zeroed_samples(n);
  }
  std::vector<float> weights = zeroed_samples(n);
  std::vector<float> segment(2 * SEGMENT_SAMPLES, 0.0f);
  std::vector<float> input_copy(2 * SEGMENT_SAMPLES);

  for (size_t c = 0; c < segments; ++c) {
    const size_t start = c * HOP_SAMPLES;
    const size_t end = std::min(n, start + SEGMENT_SAMPLES);
    const size_t z = end - start;
    const SegmentSpan span{c == 0 ? 0 : std::min(z, SEGMENT_SAMPLES - HOP_SAMPLES), std::min(z, HOP_SAMPLES), z};

    // The segment's weight goes in first: no later segment touches [start, start + final_end).
    float* weight = weights.data() + start;
    for (size_t i = 0; i < z; ++i) weight[i] += window[i];

    std::copy_n(signal.left.data() + start, z, segment.data());
    std::fill(segment.data() + z, segment.data() + SEGMENT_SAMPLES, 0.0f);
    std::copy_n(signal.right.data() + start, z, segment.data() + SEGMENT_SAMPLES);
    std::fill(segment.data() + SEGMENT_SAMPLES + z, segment.data() + 2 * SEGMENT_SAMPLES, 0.0f);

    for (size_t k = 0; k < models; ++k) {
      if (!callback(c * models + k, total)) {
        outcome.cancelled = true;
        return outcome;
      }
      const ModelSession& session = engine.sessions[k];
      RunOutputs outputs(session.outputs().size());
      if (auto ran = run_session(session, segment, input_copy, outputs, timings); !ran) {
        outcome.error = std::move(ran).error();
        return outcome;
      }
      if (rezaz_index[k] == NO_REZAZ) {
        outcome.error = EngineError::msg("model has no output named rezaz");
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
        const float* out = rezaz.value().data + m * STEM_STRIDE;
        add_segment(out, window.data(), weight, accumulators[m].left.data() + start, span);
        add_segment(out + SEGMENT_SAMPLES, window.data(), weight, accumulators[m].right.data() + start, span);
      }
    }
  }
  callback(total, total);

  outcome.stems.reserve(stems);
  for (size_t s = 0; s < stems; ++s) outcome.stems.push_back(Stem{engine.stem_names[s], std::move(accumulators[s])});
  return outcome;
}

}  // namespace

SeparationOutcome separate(const SeparationEngine& engine, const StereoBuffer& signal,
                           const ProgressCallback& callback, SeparationTimings* timings) {
  try {
    return separate_segments(engine, signal, callback, timings);
  } catch (const std::bad_alloc&) {
    // The working storage and any stems made so far went with the unwinding.
    SeparationOutcome outcome;
    outcome.error = EngineError::out_of_memory();
    return outcome;
  }
}
