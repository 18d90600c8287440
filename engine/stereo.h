// Stereo signals at the engine's one sample rate, and the named stems separation yields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr uint32_t TARGET_RATE = 44100;

// Two equally long channels of 32-bit float samples at TARGET_RATE.
struct StereoBuffer {
  std::vector<float> left;
  std::vector<float> right;

  size_t frames() const { return left.size(); }
};

// One separated source; `name` points into a static stem table.
struct Stem {
  std::string_view name;
  StereoBuffer audio;
};
