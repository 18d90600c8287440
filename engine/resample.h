// The fixed-chunk windowed-sinc converter from any rate to 44 100 Hz, one channel at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error.h"

inline constexpr size_t RESAMPLE_CHUNK = 4096;

// Converts one channel: 128-tap sinc, oversampling 128, cutoff 0.95 of the lower Nyquist frequency,
// squared Blackman-Harris window, cubic interpolation, input fed in chunks of RESAMPLE_CHUNK frames with
// a zero-padded remainder and a flush chunk. Nothing is trimmed: the result has resampled_length frames.
// Runs on the calling thread: the conversion used while decoding, fed the whole channel at once.
EngineResult<std::vector<float>> resample_to_44k(std::span<const float> samples, uint32_t source_rate);

// Converter calls for an input: the full chunks, the remainder when there is one, and the flush.
uint64_t resample_call_count(size_t input_frames);

// Frames resample_to_44k returns: ceil((4096 C - 65 - ceil(rate / 44100)) * 44100 / rate), C calls.
uint64_t resampled_length(size_t input_frames, uint32_t source_rate);
