// The one sequence of a channel's conversion to 44 100 Hz. The converter takes its input in chunks of
// RESAMPLE_CHUNK frames: while the input is still arriving, an output frame is made as soon as every
// input sample it reads is in; when the input ends, its remainder is padded with zeros to a whole chunk,
// one more chunk of zeros flushes the converter, and the frames those give are made as well. Whether the
// input comes all at once (resample_to_44k) or piece by piece while decoding (StreamResampler), the
// frames and their values are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "resample_plan.h"

class ResampleDriver {
 public:
  // `expected_input` sizes the output up front; 0 when unknown. Throws std::bad_alloc.
  ResampleDriver(uint32_t source_rate, size_t expected_input);

  // `input` is the channel's input so far, a prefix of what every later call is given: makes every frame
  // not made yet whose taps all lie within it. Throws std::bad_alloc.
  void convert_ready(std::span<const float> input);
  // `input` is the channel's whole input: makes the remaining frames, up to resampled_length.
  // Throws std::bad_alloc.
  void convert_rest(std::span<const float> input);

  std::vector<float> take_output() { return std::move(output_); }

 private:
  void make_frames_up_to(std::span<const float> input, uint64_t end);

  uint32_t source_rate_;
  ResamplePlan plan_;
  std::vector<float> output_;
};
