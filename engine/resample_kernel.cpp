#include "resample_kernel.h"

#include <cstring>

#include "resample_filter.h"
#include "stereo.h"

namespace {

typedef float Lanes __attribute__((vector_size(32)));
typedef float Quad __attribute__((vector_size(16)));
constexpr int LANE_COUNT = 8;

// Built for AVX2/FMA and for plain x86-64, chosen at load. Clang 14 gives the chooser a name that
// callers in other files do not reach, so a clang build (the fuzz targets) keeps the plain form only.
#if defined(__clang__)
#define KERNEL_CLONES
#else
#define KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif

// sum += a[0..8) * b[0..8), from unaligned memory.
[[gnu::always_inline]] inline void add_products(Lanes& sum, const float* a, const float* b) {
  Lanes left, right;
  std::memcpy(&left, a, sizeof left);
  std::memcpy(&right, b, sizeof right);
  sum += left * right;
}

// Inner product of 128 taps with 128 input samples, in vectors with four partial sums.
[[gnu::always_inline]] inline float dot_sinc(const float* taps, const float* x) {
  Lanes sum0 = {}, sum1 = {}, sum2 = {}, sum3 = {};
  for (int t = 0; t < RESAMPLE_SINC_TAPS; t += 4 * LANE_COUNT) {
    add_products(sum0, taps + t, x + t);
    add_products(sum1, taps + t + LANE_COUNT, x + t + LANE_COUNT);
    add_products(sum2, taps + t + 2 * LANE_COUNT, x + t + 2 * LANE_COUNT);
    add_products(sum3, taps + t + 3 * LANE_COUNT, x + t + 3 * LANE_COUNT);
  }
  const Lanes sum = (sum0 + sum1) + (sum2 + sum3);
  // Pairwise across the lanes: a short chain of additions instead of eight in a row.
  Quad low, high;
  std::memcpy(&low, &sum, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&sum) + sizeof low, sizeof high);
  const Quad four = low + high;
  const Quad two = four + __builtin_shufflevector(four, four, 2, 3, 0, 1);
  return two[0] + two[1];
}

// Inner product of a frame's 129 taps with its 129 input samples.
[[gnu::always_inline]] inline float dot_frame(const float* taps, const float* x) {
  return dot_sinc(taps, x) + taps[RESAMPLE_SINC_TAPS] * x[RESAMPLE_SINC_TAPS];
}

// The frame's input window: straight from the input when it lies inside, else a zero-padded copy.
[[gnu::always_inline]] inline const float* frame_window(std::span<const float> input, int64_t first,
                                                        float* scratch) {
  const int64_t length = static_cast<int64_t>(input.size());
  if (first >= 0 && first + RESAMPLE_FRAME_TAPS <= length) return input.data() + first;
  for (int t = 0; t < RESAMPLE_FRAME_TAPS; ++t) {
    const int64_t n = first + t;
    scratch[t] = (n >= 0 && n < length) ? input[static_cast<size_t>(n)] : 0.0f;
  }
  return scratch;
}

}  // namespace

KERNEL_CLONES void resample_by_phase(
    const PhaseBankView& bank, std::span<const float> input, uint64_t first_frame, std::span<float> out) {
  float scratch[PHASE_STRIDE];
  uint64_t phase = first_frame % bank.period;
  int64_t cycle_start = static_cast<int64_t>(first_frame / bank.period) * bank.advance;
  for (float& value : out) {
    const float* taps = bank.taps + phase * PHASE_STRIDE;
    const float* x = frame_window(input, cycle_start + bank.first_input[phase], scratch);
    value = dot_frame(taps, x);
    if (++phase == bank.period) {
      phase = 0;
      cycle_start += bank.advance;
    }
  }
}

KERNEL_CLONES void resample_by_point(
    const float* subfilters, uint32_t source_rate, std::span<const float> input, uint64_t first_frame,
    std::span<float> out) {
  float scratch[PHASE_STRIDE];
  // Frame j + 1 lies 128 * rate / 44100 grid points after frame j: step k and the fraction exactly.
  const int64_t step = static_cast<int64_t>(RESAMPLE_OVERSAMPLING) * source_rate;
  const int64_t step_k = step / TARGET_RATE;
  const int64_t step_fraction = step % TARGET_RATE;
  FramePoint point = frame_point(first_frame, source_rate);
  for (float& value : out) {
    const auto weights = cubic_weights(static_cast<double>(point.fraction) / TARGET_RATE);
    const int64_t first = frame_first_input(point.k);
    const float* x = frame_window(input, first, scratch);
    double sum = 0.0;
    for (int m = 0; m < 4; ++m) {
      const int64_t q = point.k - 1 + m;
      const int64_t block = floor_div(q, RESAMPLE_OVERSAMPLING);
      const float* row = subfilters + (q - block * RESAMPLE_OVERSAMPLING) * RESAMPLE_SINC_TAPS;
      sum += weights[m] * dot_sinc(row, x + (block - first));
    }
    value = static_cast<float>(sum);
    point.k += step_k;
    point.fraction += step_fraction;
    if (point.fraction >= TARGET_RATE) {
      point.fraction -= TARGET_RATE;
      point.k += 1;
    }
  }
}
