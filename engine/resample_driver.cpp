#include "resample_driver.h"

#include <new>

#include "resample.h"
#include "resample_filter.h"

namespace {

// Whether frame `frame` reads only input below `available`.
bool frame_is_ready(uint64_t frame, uint32_t source_rate, size_t available) {
  const int64_t first = frame_first_input(frame_point(frame, source_rate).k);
  return first + RESAMPLE_FRAME_TAPS <= static_cast<int64_t>(available);
}

}  // namespace

ResampleDriver::ResampleDriver(uint32_t source_rate, size_t expected_input)
    : source_rate_(source_rate), plan_(source_rate) {
  try {
    output_.reserve(resampled_length(expected_input, source_rate));
  } catch (const std::bad_alloc&) {
    // An estimate too large to reserve; the output grows as it fills.
  }
}

void ResampleDriver::convert_ready(std::span<const float> input) {
  // The first frame that still reads beyond the input, by bisection over the frames not yet made.
  uint64_t low = output_.size();
  uint64_t high = resampled_length(input.size(), source_rate_);
  if (low >= high || !frame_is_ready(low, source_rate_, input.size())) return;
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    if (frame_is_ready(middle, source_rate_, input.size()))
      low = middle;
    else
      high = middle;
  }
  make_frames_up_to(input, low + 1);
}

void ResampleDriver::convert_rest(std::span<const float> input) {
  make_frames_up_to(input, resampled_length(input.size(), source_rate_));
}

void ResampleDriver::make_frames_up_to(std::span<const float> input, uint64_t end) {
  const size_t done = output_.size();
  output_.resize(end);
  plan_.run(input, done, std::span<float>(output_).subspan(done));
}
