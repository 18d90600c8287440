// What the converter precomputes for one source rate. When 44100 / rate = a / b in lowest terms has a
// small numerator, the frames repeat their fractional positions every a frames: one 129-tap filter per
// phase (the cubic folded in) then serves every frame. Other rates fold each frame's taps on the fly from
// the 128 x 128 sub-filter table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Largest phase count kept as a bank (about 2 MiB of taps).
inline constexpr uint64_t MAX_BANK_PHASES = 4096;

class ResamplePlan {
 public:
  explicit ResamplePlan(uint32_t source_rate);

  bool uses_phase_bank() const { return !bank_taps_.empty(); }
  // Computes output frames [first_frame, first_frame + out.size()).
  void run(std::span<const float> input, uint64_t first_frame, std::span<float> out) const;

 private:
  uint32_t source_rate_;
  uint64_t period_ = 0;
  int64_t advance_ = 0;
  std::vector<float> bank_taps_;
  std::vector<int64_t> bank_first_input_;
  std::vector<float> subfilters_;
};
