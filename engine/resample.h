// The fixed-chunk windowed-sinc converter from any rate to 44 100 Hz, one channel at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error.h"

inline constexpr size_t RESAMPLE_CHUNK = 4096;

EngineResult<std::vector<float>> resample_to_44k(std::span<const float> samples, uint32_t source_rate);
