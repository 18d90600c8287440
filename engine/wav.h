// 16-bit stereo 44 100 Hz WAV files.
#pragma once

#include <filesystem>

#include "error.h"
#include "stereo.h"

EngineResult<void> write_wav(const std::filesystem::path& path, const StereoBuffer& signal);
