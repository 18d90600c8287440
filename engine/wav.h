// 16-bit stereo 44 100 Hz WAV files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "error.h"
#include "stereo.h"

// The most frames whose data and RIFF sizes still fit the 32-bit size fields: (2^32 - 1 - 36) / 4.
inline constexpr size_t WAV_MAX_FRAMES = (0xFFFFFFFFull - 36) / 4;

// Writes `signal` as a 16-bit stereo PCM WAV file at `path` (created, or truncated when it exists).
// A signal longer than WAV_MAX_FRAMES, or with channels of different lengths, is refused before the file
// is touched.
EngineResult<void> write_wav(const std::filesystem::path& path, const StereoBuffer& signal);

// One sample as written: clamped to [-1, 1], scaled by 32767, rounded half away from zero; NaN gives 0.
int16_t wav_sample(float x);
