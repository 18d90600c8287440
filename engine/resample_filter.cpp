/*
 * Supplies the arithmetic behind the converter: the windowed-sinc table, the place of each output
 * frame on the 128-fold oversampled grid, and the output length. A frame is made by taking its
 * grid point from frame_point, turning the fraction into cubic weights and applying these to four
 * neighbouring rows of the table. Positions and lengths stay in integers, so no rounding error
 * builds up along the channel. The source rate must not be zero.
 */
#include "resample_filter.h"

#include <cmath>
#include <numbers>

#include "resample.h"
#include "stereo.h"

namespace {

constexpr int WINDOW_POINTS = RESAMPLE_SINC_TAPS * RESAMPLE_OVERSAMPLING;
constexpr int WINDOW_CENTRE = WINDOW_POINTS / 2;

// Four-term Blackman-Harris, periodic form (denominator N), squared.
double squared_blackman_harris(int x) {
  const double phase = 2.0 * std::numbers::pi * x / WINDOW_POINTS;
  const double b =
      0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2.0 * phase) - 0.01168 * std::cos(3.0 * phase);
  // b peaks at 1 in the centre, where x = 8192, so squaring leaves the peak unchanged.
  return b * b;
}

double sinc(double v) {
  // The centre point of the prototype gets here with v = 0, where the quotient would be 0 / 0.
  if (v == 0.0) return 1.0;
  const double a = std::numbers::pi * v;
  return std::sin(a) / a;
}

}  // namespace

float resample_cutoff(uint32_t source_rate) {
  const float cutoff = static_cast<float>(RESAMPLE_CUTOFF);
  const double ratio = static_cast<double>(TARGET_RATE) / source_rate;
  // Upsampling keeps 0.95; from 48000 Hz the ratio 0.91875 lowers it to about 0.873, below the
  // output's Nyquist frequency.
  if (ratio >= 1.0) return cutoff;
  return cutoff * static_cast<float>(ratio);
}

std::vector<double> sinc_subfilters(float cutoff) {
  std::vector<double> prototype(WINDOW_POINTS);
  double sum = 0.0;
  for (int x = 0; x < WINDOW_POINTS; ++x) {
    const double v = static_cast<double>(cutoff) * (x - WINDOW_CENTRE) / RESAMPLE_OVERSAMPLING;
    prototype[x] = squared_blackman_harris(x) * sinc(v);
    sum += prototype[x];
  }
  // Dividing by sum / 128 makes the whole table add up to 128, so its 128 rows sum to 1 on
  // average.
  const double scale = sum / RESAMPLE_OVERSAMPLING;
  std::vector<double> table(WINDOW_POINTS);
  for (int s = 0; s < RESAMPLE_OVERSAMPLING; ++s)
    for (int p = 0; p < RESAMPLE_SINC_TAPS; ++p)
      table[s * RESAMPLE_SINC_TAPS + p] =
          prototype[RESAMPLE_OVERSAMPLING * p + RESAMPLE_OVERSAMPLING - 1 - s] / scale;
  return table;
}

FramePoint frame_point(uint64_t frame, uint32_t source_rate) {
  // 128 * 44100 * A_j = 128 * ((j + 1) * rate - 64 * 44100); 128-bit so that no length can overflow.
  const __int128 scaled = static_cast<__int128>(RESAMPLE_OVERSAMPLING) *
                          (static_cast<__int128>(frame + 1) * source_rate -
                           static_cast<__int128>(RESAMPLE_SINC_TAPS / 2) * TARGET_RATE);
  __int128 k = scaled / TARGET_RATE;
  __int128 fraction = scaled % TARGET_RATE;
  // Division truncates toward zero, but k must be a floor. At 48000 Hz frame 0 gives k = -8052 and
  // remainder -30000, corrected to -8053 and 14100.
  if (fraction < 0) {
    fraction += TARGET_RATE;
    k -= 1;
  }
  return FramePoint{static_cast<int64_t>(k), static_cast<int64_t>(fraction)};
}

// The weights sum to 1; f = 0 gives 0, 1, 0, 0, which is point k itself.
std::array<double, 4> cubic_weights(double f) {
  return {-f * (f - 1.0) * (f - 2.0) / 6.0, (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0,
          -(f + 1.0) * f * (f - 2.0) / 2.0, (f + 1.0) * f * (f - 1.0) / 6.0};
}

uint64_t frames_after_calls(uint64_t calls, uint32_t source_rate) {
  const int64_t ceil_step = (static_cast<int64_t>(source_rate) + TARGET_RATE - 1) / TARGET_RATE;
  // The first frame follows the start position -64; the loop of each call stops 129 + ceil(step) input
  // samples before the chunk's end, which leaves 4096 C - 65 - ceil(step) input samples covered.
  const __int128 span =
      static_cast<__int128>(RESAMPLE_CHUNK) * calls - (RESAMPLE_SINC_TAPS / 2 + 1) - ceil_step;
  // Above a step of 4030 input samples, a single call covers nothing.
  if (span <= 0) return 0;
  const __int128 scaled = span * TARGET_RATE;
  // Rounds up: 2 calls at 48000 Hz cover 8125 input samples and give 7465 frames.
  return static_cast<uint64_t>((scaled + source_rate - 1) / source_rate);
}
