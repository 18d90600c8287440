/*
 * Converts one whole channel by giving a ResampleDriver all its input at once, and computes the
 * output length from the number of converter calls.
 */
#include "resample.h"

#include <new>

#include "resample_driver.h"
#include "resample_filter.h"

// Rounds up: 4096 frames take 2 calls, 4097 take 3, and empty input still takes 1.
uint64_t resample_call_count(size_t input_frames) {
  // The full chunks, the zero-padded remainder when there is one, and the flush.
  return (input_frames + RESAMPLE_CHUNK - 1) / RESAMPLE_CHUNK + 1;
}

uint64_t resampled_length(size_t input_frames, uint32_t source_rate) {
  return frames_after_calls(resample_call_count(input_frames), source_rate);
}

EngineResult<std::vector<float>> resample_to_44k(std::span<const float> samples, uint32_t source_rate) {
  // Checked first because the length formula divides by the rate.
  if (source_rate == 0)
    return fail(EngineError::msg("resampler init: the conversion ratio must be above zero (source rate 0)"));
  try {
    ResampleDriver driver(source_rate, samples.size());
    driver.convert_rest(samples);
    return driver.take_output();
  } catch (const std::bad_alloc&) {
    return fail(EngineError::out_of_memory());
  }
}
