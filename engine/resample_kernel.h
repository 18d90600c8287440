// The converter's inner loops: output frames [first_frame, first_frame + out.size()) of one channel.
// Input outside [0, input.size()) reads as zero. Built for AVX2/FMA and for plain x86-64, chosen at load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Taps of one phase filter in a phase bank; the 129 taps are padded to a whole number of vectors.
inline constexpr size_t PHASE_STRIDE = 136;

// A bank of `period` phase filters: frame j uses filter j mod period over the input from
// first_input[j mod period] + (j / period) * advance.
struct PhaseBankView {
  const float* taps = nullptr;
  const int64_t* first_input = nullptr;
  uint64_t period = 0;
  int64_t advance = 0;
};

void resample_by_phase(const PhaseBankView& bank, std::span<const float> input, uint64_t first_frame,
                       std::span<float> out);

// Every frame's taps folded from the 128 x 128 sub-filter table at the frame's exact position.
void resample_by_point(const float* subfilters, uint32_t source_rate, std::span<const float> input,
                       uint64_t first_frame, std::span<float> out);
