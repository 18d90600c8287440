#include "separate.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include <sys/mman.h>

#include "model_run.h"

namespace {

constexpr size_t STEM_STRIDE = 2 * SEGMENT_SAMPLES;  // floats per stem in the output: two channels

// --- validate ---------------------------------------------------------------------------------

std::optional<EngineError> input_problem(const StereoBuffer& signal) {
  if (signal.left.empty()) return EngineError::msg("empty input");
  if (signal.right.size() != signal.left.size()) return EngineError::msg("left and right channels differ in length");
  return std::nullopt;
}

// --- plan -------------------------------------------------------------------------------------

// How one separation runs: n samples in `segments` segments, each run through every session.
struct SeparationPlan {
  static constexpr size_t NO_REZAZ = SIZE_MAX;

  size_t samples = 0;
  size_t models = 0;
  size_t stems = 0;
  size_t segments = 0;
  uint64_t total_runs = 0;
  // Where each session's "rezaz" output sits among its outputs, NO_REZAZ where it has none: such a
  // session fails after its first run, like any other unusable output.
  std::vector<size_t> rezaz_index;
};

SeparationPlan plan_separation(const SeparationEngine& engine, size_t samples) {
  SeparationPlan plan;
  plan.samples = samples;
  plan.models = engine.sessions.size();
  plan.stems = engine.stem_count();
  plan.segments = (samples + HOP_SAMPLES - 1) / HOP_SAMPLES;
  plan.total_runs = static_cast<uint64_t>(plan.models) * plan.segments;
  plan.rezaz_index.assign(plan.models, SeparationPlan::NO_REZAZ);
  for (size_t k = 0; k < plan.models; ++k) {
    const auto& ports = engine.sessions[k].outputs();
    const auto found = std::find_if(ports.begin(), ports.end(), [](const auto& p) { return p.name == "rezaz"; });
    if (found != ports.end()) plan.rezaz_index[k] = static_cast<size_t>(found - ports.begin());
  }
  return plan;
}

// --- allocate ---------------------------------------------------------------------------------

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

struct WorkingStorage {
  std::vector<float> window;
  std::vector<StereoBuffer> accumulators;  // one per stem, n samples per channel
  std::vector<float> weights;              // n summed window weights
  std::vector<float> segment;              // left channel in the first half, right in the second
  std::vector<float> input_copy;           // what the input tensor of a run holds
};

WorkingStorage allocate_working_storage(size_t samples, size_t stems) {
  WorkingStorage storage;
  storage.window = build_window();
  storage.accumulators.resize(stems);
  for (auto& accumulator : storage.accumulators) {
    accumulator.left = zeroed_samples(samples);
    accumulator.right = zeroed_samples(samples);
  }
  storage.weights = zeroed_samples(samples);
  storage.segment.assign(2 * SEGMENT_SAMPLES, 0.0f);
  storage.input_copy.resize(2 * SEGMENT_SAMPLES);
  return storage;
}

// --- run segments -----------------------------------------------------------------------------

// Where one segment's samples stand in the overlap-add, relative to the segment start:
// [0, overlap_end) already holds the previous segment's tail; [0, final_end) is touched by no later
// segment, so it is divided by its finished weight right away; [final_end, count) waits for the next one.
struct SegmentSpan {
  size_t overlap_end;
  size_t final_end;
  size_t count;
};

struct Segment {
  size_t start;
  SegmentSpan span;  // span.count samples from start
};

Segment segment_at(size_t c, size_t samples) {
  const size_t start = c * HOP_SAMPLES;
  const size_t z = std::min(samples, start + SEGMENT_SAMPLES) - start;
  return Segment{start, {c == 0 ? 0 : std::min(z, SEGMENT_SAMPLES - HOP_SAMPLES), std::min(z, HOP_SAMPLES), z}};
}

// The segment's samples into the segment buffer, zero-padded to SEGMENT_SAMPLES per channel.
void load_segment(const StereoBuffer& signal, const Segment& at, std::vector<float>& buffer) {
  const size_t z = at.span.count;
  std::copy_n(signal.left.data() + at.start, z, buffer.data());
  std::fill(buffer.data() + z, buffer.data() + SEGMENT_SAMPLES, 0.0f);
  std::copy_n(signal.right.data() + at.start, z, buffer.data() + SEGMENT_SAMPLES);
  std::fill(buffer.data() + SEGMENT_SAMPLES + z, buffer.data() + 2 * SEGMENT_SAMPLES, 0.0f);
}

// The segment's window added to the summed weights, once per segment whatever the number of sessions.
void add_segment_weight(const std::vector<float>& window, const Segment& at, std::vector<float>& weights) {
  float* weight = weights.data() + at.start;
  for (size_t i = 0; i < at.span.count; ++i) weight[i] += window[i];
}

// --- accumulate and normalise -----------------------------------------------------------------

// Accumulating: the segment's windowed output added to what earlier segments left.
inline float accumulated(float sum, float out, float window) { return sum + out * window; }

// Normalising: a finished sample divided by its summed window weight, floored at WEIGHT_FLOOR.
inline float normalised(float sum, float weight) { return sum / std::max(weight, WEIGHT_FLOOR); }

// One channel of one stem. A sample is normalised in the same pass in which its last segment is
// accumulated, so the accumulators are walked once; the arithmetic is exactly that of accumulating
// every segment first and dividing at the end.
void add_segment(const float* __restrict out, const float* __restrict window, const float* __restrict weight,
                 float* __restrict acc, SegmentSpan span) {
  for (size_t i = 0; i < span.overlap_end; ++i)
    acc[i] = normalised(accumulated(acc[i], out[i], window[i]), weight[i]);
  for (size_t i = span.overlap_end; i < span.final_end; ++i)
    acc[i] = normalised(accumulated(0.0f, out[i], window[i]), weight[i]);
  for (size_t i = span.final_end; i < span.count; ++i) acc[i] = accumulated(0.0f, out[i], window[i]);
}

// The stems [first_stem, last_stem) of one run's "rezaz" output into their accumulators.
EngineResult<void> accumulate_stems(const StemOutput& rezaz, size_t first_stem, size_t last_stem,
                                    const Segment& at, WorkingStorage& storage) {
  const float* window = storage.window.data();
  const float* weight = storage.weights.data() + at.start;
  for (size_t m = first_stem; m < last_stem; ++m) {
    const size_t needed = m * STEM_STRIDE + SEGMENT_SAMPLES + at.span.count;
    if (rezaz.elements < needed) {
      return fail(EngineError::msg("model output rezaz holds " + std::to_string(rezaz.elements) +
                                   " values, too few for stem " + std::to_string(m)));
    }
    const float* out = rezaz.data + m * STEM_STRIDE;
    add_segment(out, window, weight, storage.accumulators[m].left.data() + at.start, at.span);
    add_segment(out + SEGMENT_SAMPLES, window, weight, storage.accumulators[m].right.data() + at.start, at.span);
  }
  return {};
}

// Session k on the loaded segment: one run, its "rezaz" output read, and the stems it gives accumulated
// (every stem from a single model, stem k from model k of a bag).
EngineResult<void> separate_with_session(const SeparationEngine& engine, const SeparationPlan& plan, size_t k,
                                         const Segment& at, WorkingStorage& storage, SeparationTimings* timings) {
  const ModelSession& session = engine.sessions[k];
  RunOutputs outputs(session.outputs().size());
  if (auto ran = run_session(session, storage.segment, storage.input_copy, outputs,
                             timings ? &timings->in_runs : nullptr);
      !ran)
    return fail(std::move(ran).error());
  if (plan.rezaz_index[k] == SeparationPlan::NO_REZAZ) return fail(EngineError::msg("model has no output named rezaz"));
  auto rezaz = read_rezaz_output(outputs.values[plan.rezaz_index[k]]);
  if (!rezaz) return fail(std::move(rezaz).error());
  const size_t first_stem = plan.models == 1 ? 0 : k;
  const size_t last_stem = plan.models == 1 ? plan.stems : k + 1;
  return accumulate_stems(rezaz.value(), first_stem, last_stem, at, storage);
}

enum class RunsEnd { Finished, Cancelled };

// Every segment through every session, the callback asked before each run.
EngineResult<RunsEnd> run_segments(const SeparationEngine& engine, const StereoBuffer& signal,
                                   const SeparationPlan& plan, const ProgressCallback& callback,
                                   WorkingStorage& storage, SeparationTimings* timings) {
  for (size_t c = 0; c < plan.segments; ++c) {
    const Segment at = segment_at(c, plan.samples);
    // The segment's weight goes in first: no later segment touches [start, start + final_end), so those
    // samples are normalised as they are accumulated.
    add_segment_weight(storage.window, at, storage.weights);
    load_segment(signal, at, storage.segment);
    for (size_t k = 0; k < plan.models; ++k) {
      if (!callback(c * plan.models + k, plan.total_runs)) return RunsEnd::Cancelled;
      if (auto added = separate_with_session(engine, plan, k, at, storage, timings); !added)
        return fail(std::move(added).error());
    }
  }
  return RunsEnd::Finished;
}

// --- hand over stems --------------------------------------------------------------------------

std::vector<Stem> hand_over_stems(const SeparationEngine& engine, WorkingStorage& storage) {
  std::vector<Stem> stems;
  stems.reserve(storage.accumulators.size());
  for (size_t s = 0; s < storage.accumulators.size(); ++s)
    stems.push_back(Stem{engine.stem_names[s], std::move(storage.accumulators[s])});
  return stems;
}

SeparationOutcome separate_segments(const SeparationEngine& engine, const StereoBuffer& signal,
                                    const ProgressCallback& callback, SeparationTimings* timings) {
  SeparationOutcome outcome;
  if (auto problem = input_problem(signal)) {
    outcome.error = std::move(problem);
    return outcome;
  }
  const SeparationPlan plan = plan_separation(engine, signal.left.size());
  WorkingStorage storage = allocate_working_storage(plan.samples, plan.stems);
  auto ran = run_segments(engine, signal, plan, callback, storage, timings);
  if (!ran) {
    outcome.error = std::move(ran).error();
    return outcome;
  }
  if (ran.value() == RunsEnd::Cancelled) {
    outcome.cancelled = true;
    return outcome;
  }
  callback(plan.total_runs, plan.total_runs);
  outcome.stems = hand_over_stems(engine, storage);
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
