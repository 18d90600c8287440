// The 44 100 Hz converter for one channel fed piece by piece while the file is still being decoded.
// A thread of its own collects the pieces and drives the conversion (ResampleDriver) as they come; the
// result is the same, bit for bit, as resample_to_44k on the whole channel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "error.h"
#include "resample_driver.h"

class StreamResampler {
 public:
  // `expected_input` sizes the buffers up front; 0 when unknown.
  StreamResampler(uint32_t source_rate, size_t expected_input);
  ~StreamResampler();
  StreamResampler(const StreamResampler&) = delete;
  StreamResampler& operator=(const StreamResampler&) = delete;

  // Hands over the next input samples.
  void push(std::vector<float> piece);
  // Ends the input, waits for the last frames and returns the whole output.
  EngineResult<std::vector<float>> finish();

 private:
  void work();
  // Takes the pieces in, converts what is ready; false when the input has ended.
  bool take_and_convert(std::vector<std::vector<float>>& pieces, bool ended);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::vector<float>> pending_;  // guarded by mutex_
  bool ended_ = false;                       // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_

  // Owned by the worker thread until it is joined (or by the caller when there is no thread).
  std::vector<float> input_;
  ResampleDriver driver_;
  bool out_of_memory_ = false;

  std::thread worker_;
};
