/*
 * Pushed pieces queue up under the mutex; a worker swaps the whole queue out, appends it to one
 * growing input and runs the driver outside the lock, so push never waits for a conversion.
 * Without a worker, push and finish do the same step themselves. finish must follow the last push;
 * it joins the worker before reading the error flag and the output, which therefore need no lock.
 */
#include "stream_resampler.h"

#include <new>
#include <system_error>

StreamResampler::StreamResampler(uint32_t source_rate, size_t expected_input)
    : driver_(source_rate, expected_input) {
  try {
    input_.reserve(expected_input);
  } catch (const std::bad_alloc&) {
    // An estimate too large to reserve; the input grows as it arrives.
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
  return driver_.take_output();
}

void StreamResampler::work() {
  while (true) {
    std::vector<std::vector<float>> pieces;
    bool ended = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || ended_ || !pending_.empty(); });
      // Stopping wins over queued pieces: destruction without finish drops them unconverted.
      if (stopping_) return;
      pieces.swap(pending_);
      // Read under the same lock as the swap, so a true value means `pieces` holds the last of the
      // input.
      ended = ended_;
    }
    if (!take_and_convert(pieces, ended)) return;
  }
}

bool StreamResampler::take_and_convert(std::vector<std::vector<float>>& pieces, bool ended) {
  // After a failed allocation later pieces are discarded, but the worker keeps draining the queue
  // until finish reports the error.
  if (out_of_memory_) return !ended;
  try {
    for (const std::vector<float>& piece : pieces) input_.insert(input_.end(), piece.begin(), piece.end());
    pieces.clear();
    if (ended) {
      driver_.convert_rest(input_);
      return false;
    }
    driver_.convert_ready(input_);
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    input_ = {};
    driver_.take_output();  // let the frames made so far go
  }
  return !ended;
}
