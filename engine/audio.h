// Decoding an audio file into a 44 100 Hz stereo signal.
#pragma once

#include <filesystem>

#include "error.h"
#include "stereo.h"

EngineResult<StereoBuffer> decode_audio(const std::filesystem::path& path);
