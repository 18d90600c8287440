// The windowed-sinc filter of the 44 100 Hz converter and the exact position of every output frame.
//
// The converter is defined on an oversampled grid: point q (in 1/128 input samples) is the inner product
// of the 128 input samples starting at floor(q / 128) with sub-filter q mod 128. Output frame j lies at
// input position A_j = -64 + (j + 1) * rate / 44100; with u = 128 * A_j, k = floor(u) and f = u - k, the
// frame is the cubic (4-point Lagrange, nodes -1..2) through the points k-1 .. k+2, evaluated at f.
// Positions are computed exactly in integers, so frame j never depends on how the input was chunked.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

inline constexpr int RESAMPLE_SINC_TAPS = 128;
inline constexpr int RESAMPLE_OVERSAMPLING = 128;
// Taps of one output frame: the four cubic points can straddle two blocks of 128 input samples.
inline constexpr int RESAMPLE_FRAME_TAPS = RESAMPLE_SINC_TAPS + 1;
inline constexpr double RESAMPLE_CUTOFF = 0.95;

// Cutoff relative to the input Nyquist frequency: 0.95, times 44100 / rate when that is below 1, rounded
// to 32-bit float as the converter's design does.
float resample_cutoff(uint32_t source_rate);

// The 128 sub-filters of 128 taps each, row s at [s * 128, s * 128 + 128), normalised to unit DC gain:
// h[s][p] = y(128 p + 127 - s) / S, y the squared-Blackman-Harris-windowed sinc.
std::vector<double> sinc_subfilters(float cutoff);

inline int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Output frame j's grid point: k = floor(128 * A_j) and the fraction's numerator over 44100.
struct FramePoint {
  int64_t k = 0;
  int64_t fraction = 0;  // 0 <= fraction < 44100
};
FramePoint frame_point(uint64_t frame, uint32_t source_rate);

// The four cubic weights for the points k-1, k, k+1, k+2 at fraction f in [0, 1).
std::array<double, 4> cubic_weights(double f);

// First input sample that frame point k reads.
inline int64_t frame_first_input(int64_t k) { return floor_div(k - 1, RESAMPLE_OVERSAMPLING); }

// The frame's 129 taps over the input from frame_first_input(k): the cubic weights folded into the four
// sub-filters they apply to.
template <class T>
void fold_frame_taps(const T* subfilters, int64_t k, const std::array<double, 4>& weights, T* taps) {
  for (int t = 0; t < RESAMPLE_FRAME_TAPS; ++t) taps[t] = T(0);
  const int64_t first = frame_first_input(k);
  for (int m = 0; m < 4; ++m) {
    const int64_t q = k - 1 + m;
    const int64_t block = floor_div(q, RESAMPLE_OVERSAMPLING);
    const T* row = subfilters + (q - block * RESAMPLE_OVERSAMPLING) * RESAMPLE_SINC_TAPS;
    T* out = taps + (block - first);
    const T weight = static_cast<T>(weights[m]);
    for (int p = 0; p < RESAMPLE_SINC_TAPS; ++p) out[p] += weight * row[p];
  }
}

// Output frames after `calls` converter calls of RESAMPLE_CHUNK input frames each:
// ceil((4096 * calls - 65 - ceil(rate / 44100)) * 44100 / rate), and never below 0.
uint64_t frames_after_calls(uint64_t calls, uint32_t source_rate);
