/*
 * Gathers decoded samples and turns them into the finished signal. The caller appends a block to
 * staging(), reports it with block_added(), and calls finish() once at the end, because that moves
 * the samples out.
 */
#include "decoded_signal.h"

DecodedSignal::DecodedSignal(uint32_t source_rate, size_t expected_frames)
    : source_rate_(source_rate), expected_frames_(expected_frames) {
  // At the target rate staging holds the whole file, otherwise about one batch.
  const size_t room = source_rate == TARGET_RATE ? expected_frames : CONVERSION_BATCH_FRAMES;
  staging_.left.reserve(room);
  staging_.right.reserve(room);
}

void DecodedSignal::block_added(bool mono) {
  if (!staging_.left.empty()) has_frames_ = true;
  if (!mono) mono_ = false;
  // This comes after mono_ is updated, because the first hand_over() decides from it whether a
  // right converter exists.
  if (source_rate_ != TARGET_RATE && staging_.left.size() >= CONVERSION_BATCH_FRAMES) hand_over();
}

void DecodedSignal::hand_over() {
  if (!left_) {
    left_ = std::make_unique<StreamResampler>(source_rate_, expected_frames_);
    // Every block has the first block's channel count, so one mono block means a mono file.
    if (!mono_) right_ = std::make_unique<StreamResampler>(source_rate_, expected_frames_);
  }
  left_->push(std::move(staging_.left));
  if (right_) right_->push(std::move(staging_.right));
  staging_ = StereoBuffer{};
  staging_.left.reserve(CONVERSION_BATCH_FRAMES);
  staging_.right.reserve(CONVERSION_BATCH_FRAMES);
}

EngineResult<StereoBuffer> DecodedSignal::finish() {
  if (source_rate_ == TARGET_RATE) return std::move(staging_);
  // Passes on the last partial batch, and creates the converters if no full batch ever came.
  hand_over();
  auto left = left_->finish();
  if (!left) return fail(std::move(left).error());
  StereoBuffer signal;
  signal.left = std::move(left).value();
  if (right_) {
    auto right = right_->finish();
    if (!right) return fail(std::move(right).error());
    signal.right = std::move(right).value();
  } else {
    signal.right = signal.left;
  }
  return signal;
}
