// Segmented separation: fixed model windows, linear cross-fades, normalised overlap-add.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "error.h"
#include "model.h"
#include "stereo.h"

inline constexpr size_t SEGMENT_SAMPLES = 343980;
inline constexpr size_t HOP_SAMPLES = 257985;
inline constexpr size_t RAMP_SAMPLES = 85995;
inline constexpr float WEIGHT_FLOOR = 1e-8f;

// Called as (done, total) model runs before every run and once more with (total, total) at the end;
// answers true to go on.
using ProgressCallback = std::function<bool(uint64_t done, uint64_t total)>;

// Exactly one of: the stems in stem-table order, cancelled, or an error.
struct SeparationOutcome {
  std::vector<Stem> stems;
  bool cancelled = false;
  std::optional<EngineError> error;
};

// Where a separation spent its time; filled only when asked for (benchmarks).
struct SeparationTimings {
  std::chrono::nanoseconds in_runs{0};  // inside the runtime's Run calls
};

// An allocation failure is the error OUT_OF_MEMORY, with the working storage released.
SeparationOutcome separate(const SeparationEngine& engine, const StereoBuffer& signal,
                           const ProgressCallback& callback, SeparationTimings* timings = nullptr);
