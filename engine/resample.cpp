#include "resample.h"

#include <algorithm>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "resample_filter.h"
#include "resample_plan.h"

namespace {

// Below this many output frames per thread, starting a thread costs more than it saves.
constexpr uint64_t MIN_FRAMES_PER_THREAD = uint64_t{1} << 16;
constexpr unsigned MAX_RESAMPLE_THREADS = 8;

unsigned default_threads() {
  const unsigned available = std::thread::hardware_concurrency();
  return std::clamp(available, 1u, MAX_RESAMPLE_THREADS);
}

// Every output frame depends only on the input, so ranges of frames are computed independently: the
// calling thread takes the first range, helper threads the others, and all are joined before returning.
void run_in_ranges(const ResamplePlan& plan, std::span<const float> input, std::span<float> out,
                   unsigned threads) {
  const uint64_t total = out.size();
  const uint64_t count = std::clamp<uint64_t>(total / MIN_FRAMES_PER_THREAD, 1, std::max(threads, 1u));
  const uint64_t per_range = (total + count - 1) / count;
  std::vector<std::thread> helpers;
  uint64_t next = per_range;
  for (; next < total; next += per_range) {
    const uint64_t length = std::min(per_range, total - next);
    try {
      helpers.emplace_back(
          [&plan, input, out, next, length] { plan.run(input, next, out.subspan(next, length)); });
    } catch (const std::system_error&) {
      break;  // no more threads: the calling thread does the rest
    }
  }
  plan.run(input, 0, out.first(std::min(per_range, total)));
  if (next < total) plan.run(input, next, out.subspan(next));
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

uint64_t resample_call_count(size_t input_frames) {
  // The full chunks, the zero-padded remainder when there is one, and the flush.
  return (input_frames + RESAMPLE_CHUNK - 1) / RESAMPLE_CHUNK + 1;
}

uint64_t resampled_length(size_t input_frames, uint32_t source_rate) {
  return frames_after_calls(resample_call_count(input_frames), source_rate);
}

EngineResult<std::vector<float>> resample_to_44k(std::span<const float> samples, uint32_t source_rate,
                                                 unsigned max_threads) {
  if (source_rate == 0)
    return fail(EngineError::msg("resampler init: the conversion ratio must be above zero (source rate 0)"));
  try {
    const ResamplePlan plan(source_rate);
    std::vector<float> out(resampled_length(samples.size(), source_rate));
    run_in_ranges(plan, samples, out, max_threads);
    return out;
  } catch (const std::bad_alloc&) {
    return fail(EngineError::out_of_memory());
  }
}

EngineResult<std::vector<float>> resample_to_44k(std::span<const float> samples, uint32_t source_rate) {
  return resample_to_44k(samples, source_rate, default_threads());
}
