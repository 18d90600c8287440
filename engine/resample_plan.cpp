/*
 * Chooses between two ways of making frames when it is constructed, and run follows that choice.
 * Exactly one of bank_taps_ and subfilters_ is filled, and run changes nothing, so frames can be
 * requested in any order.
 */
#include "resample_plan.h"

#include <numeric>

#include "resample_filter.h"
#include "resample_kernel.h"
#include "stereo.h"

ResamplePlan::ResamplePlan(uint32_t source_rate) : source_rate_(source_rate) {
  const std::vector<double> subfilters = sinc_subfilters(resample_cutoff(source_rate));
  // 48000 Hz shares the factor 300 with 44100: 147 phases, each cycle advancing 160 input samples.
  // 44101 Hz shares none, and its 44100 phases exceed the limit.
  const uint64_t common = std::gcd(static_cast<uint64_t>(source_rate), static_cast<uint64_t>(TARGET_RATE));
  const uint64_t period = TARGET_RATE / common;
  if (period > MAX_BANK_PHASES) {
    // bank_taps_ stays empty here, which is what sends run to the per-point kernel.
    subfilters_.assign(subfilters.begin(), subfilters.end());
    return;
  }
  period_ = period;
  advance_ = static_cast<int64_t>(source_rate / common);
  // The zero fill also covers the padding after the 129 taps of each phase.
  bank_taps_.assign(period * PHASE_STRIDE, 0.0f);
  bank_first_input_.resize(period);
  double taps[RESAMPLE_FRAME_TAPS];
  for (uint64_t phase = 0; phase < period; ++phase) {
    const FramePoint point = frame_point(phase, source_rate);
    fold_frame_taps(subfilters.data(), point.k,
                    cubic_weights(static_cast<double>(point.fraction) / TARGET_RATE), taps);
    for (int t = 0; t < RESAMPLE_FRAME_TAPS; ++t)
      bank_taps_[phase * PHASE_STRIDE + t] = static_cast<float>(taps[t]);
    // Negative for the early phases, whose taps begin before the input; the kernel reads zeros
    // there.
    bank_first_input_[phase] = frame_first_input(point.k);
  }
}

void ResamplePlan::run(std::span<const float> input, uint64_t first_frame, std::span<float> out) const {
  if (uses_phase_bank()) {
    const PhaseBankView bank{bank_taps_.data(), bank_first_input_.data(), period_, advance_};
    resample_by_phase(bank, input, first_frame, out);
  } else {
    resample_by_point(subfilters_.data(), source_rate_, input, first_frame, out);
  }
}
