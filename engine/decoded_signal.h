// Where decoded samples go. A 44 100 Hz file keeps them as decoded. At any other rate they are handed,
// in batches, to one converter per channel that works while decoding goes on (a single converter when
// the file is mono, its result copied to the right channel).
#pragma once

#include <cstdint>
#include <memory>

#include "error.h"
#include "stereo.h"
#include "stream_resampler.h"

// Frames collected before they are handed to the converters.
inline constexpr size_t CONVERSION_BATCH_FRAMES = size_t{1} << 16;

class DecodedSignal {
 public:
  // `expected_frames` (0 when unknown) sizes the buffers up front.
  DecodedSignal(uint32_t source_rate, size_t expected_frames);

  // Decoded blocks are appended here, equally many frames to both channels.
  StereoBuffer& staging() { return staging_; }
  // Called after each block; `mono` says whether the blocks have one channel.
  void block_added(bool mono);
  bool empty() const { return !has_frames_; }
  // The signal at 44 100 Hz.
  EngineResult<StereoBuffer> finish();

 private:
  void hand_over();

  uint32_t source_rate_;
  size_t expected_frames_;
  StereoBuffer staging_;
  bool has_frames_ = false;
  bool mono_ = true;
  std::unique_ptr<StreamResampler> left_;
  std::unique_ptr<StreamResampler> right_;
};
