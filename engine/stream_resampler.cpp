#include "stream_resampler.h"

#include <new>
#include <system_error>

#include "resample.h"
#include "resample_filter.h"

namespace {

// Whether frame `frame` reads only input below `available`.
bool frame_is_ready(uint64_t frame, uint32_t source_rate, size_t available) {
  const int64_t first = frame_first_input(frame_point(frame, source_rate).k);
  return first + RESAMPLE_FRAME_TAPS <= static_cast<int64_t>(available);
}

}  // namespace

StreamResampler::StreamResampler(uint32_t source_rate, size_t expected_input)
    : source_rate_(source_rate), plan_(source_rate) {
  try {
    input_.reserve(expected_input);
    output_.reserve(resampled_length(expected_input, source_rate));
  } catch (const std::bad_alloc&) {
    // An estimate too large to reserve; the buffers grow as they fill.
  }
  try {
    worker_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // No thread to be had: push and finish convert on the caller's thread.
  }
}

StreamResampler::~StreamResampler() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void StreamResampler::push(std::vector<float> piece) {
  if (!worker_.joinable()) {
    std::vector<std::vector<float>> pieces;
    pieces.push_back(std::move(piece));
    take_and_convert(pieces, false);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(piece));
  }
  wake_.notify_one();
}

EngineResult<std::vector<float>> StreamResampler::finish() {
  if (worker_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    wake_.notify_one();
    worker_.join();
  } else {
    std::vector<std::vector<float>> none;
    take_and_convert(none, true);
  }
  if (out_of_memory_) return fail(EngineError::out_of_memory());
  return std::move(output_);
}

void StreamResampler::work() {
  while (true) {
    std::vector<std::vector<float>> pieces;
    bool ended = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || ended_ || !pending_.empty(); });
      if (stopping_) return;
      pieces.swap(pending_);
      ended = ended_;
    }
    if (!take_and_convert(pieces, ended)) return;
  }
}

bool StreamResampler::take_and_convert(std::vector<std::vector<float>>& pieces, bool ended) {
  if (out_of_memory_) return !ended;
  try {
    for (const std::vector<float>& piece : pieces) input_.insert(input_.end(), piece.begin(), piece.end());
    pieces.clear();
    if (ended) {
      convert_rest();
      return false;
    }
    convert_ready();
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    input_ = {};
    output_ = {};
  }
  return !ended;
}

void StreamResampler::convert_ready() {
  // The first frame that still reads beyond the input, by bisection over the frames not yet made.
  uint64_t low = output_.size();
  uint64_t high = resampled_length(input_.size(), source_rate_);
  if (low >= high || !frame_is_ready(low, source_rate_, input_.size())) return;
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    if (frame_is_ready(middle, source_rate_, input_.size()))
      low = middle;
    else
      high = middle;
  }
  const size_t done = output_.size();
  output_.resize(low + 1);
  plan_.run(input_, done, std::span<float>(output_).subspan(done));
}

void StreamResampler::convert_rest() {
  const size_t done = output_.size();
  output_.resize(resampled_length(input_.size(), source_rate_));
  plan_.run(input_, done, std::span<float>(output_).subspan(done));
}
