// The converter against a slow double-precision model written from its definition: the closed-form kernel
// K(tau) evaluated directly at every output frame's exact position, with no table and no chunks.
#include "resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "resample_driver.h"
#include "stream_resampler.h"

namespace {

constexpr int64_t OUT_RATE = 44100;

// K(d / 128) for d in [-8192, 8192), normalised so that the 128 sub-filters have unit DC gain.
std::vector<double> closed_form_kernel(uint32_t rate) {
  const double ratio = 44100.0 / rate;
  const double cutoff = ratio >= 1.0 ? double(0.95f) : double(0.95f * float(ratio));
  std::vector<double> kernel(16384);
  double sum = 0.0;
  for (int d = -8192; d < 8192; ++d) {
    const double tau = d / 128.0;
    const double pi = std::numbers::pi;
    const double b = 0.35875 + 0.48829 * std::cos(pi * tau / 64) + 0.14128 * std::cos(pi * tau / 32) +
                     0.01168 * std::cos(3 * pi * tau / 64);
    const double v = cutoff * tau;
    const double sinc = v == 0.0 ? 1.0 : std::sin(pi * v) / (pi * v);
    kernel[d + 8192] = b * b * sinc;
    sum += kernel[d + 8192];
  }
  for (double& k : kernel) k /= sum / 128.0;
  return kernel;
}

// out[j] = sum over m = -1..2 of l_m(f_j) * sum_n x[n] K(n - (k_j + m + 8065) / 128).
std::vector<double> reference_resample(const std::vector<float>& x, uint32_t rate, size_t frames) {
  const std::vector<double> kernel = closed_form_kernel(rate);
  const int64_t length = static_cast<int64_t>(x.size());
  std::vector<double> out(frames);
  for (size_t j = 0; j < frames; ++j) {
    const int64_t scaled = 128 * ((static_cast<int64_t>(j) + 1) * rate - 64 * OUT_RATE);
    int64_t k = scaled / OUT_RATE;
    if (scaled % OUT_RATE < 0) --k;
    const double f = static_cast<double>(scaled - k * OUT_RATE) / OUT_RATE;
    const double weights[4] = {-f * (f - 1) * (f - 2) / 6, (f + 1) * (f - 1) * (f - 2) / 2,
                               -(f + 1) * f * (f - 2) / 2, (f + 1) * f * (f - 1) / 6};
    double value = 0.0;
    for (int m = 0; m < 4; ++m) {
      const int64_t q = k + m - 1;
      double point = 0.0;
      // K is zero outside -8192 <= 128 n - q - 8065 < 8192, that is before n = floor(q / 128).
      const int64_t first = std::max<int64_t>(0, q >= 0 ? q / 128 : -((127 - q) / 128));
      for (int64_t n = first; n < length; ++n) {
        const int64_t d = 128 * n - q - 8065;
        if (d >= 8192) break;
        if (d >= -8192) point += x[n] * kernel[d + 8192];
      }
      value += weights[m] * point;
    }
    out[j] = value;
  }
  return out;
}

std::vector<float> uniform_noise(size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> x(length);
  for (float& v : x) v = noise(generator);
  return x;
}

std::vector<float> sine(size_t length, double frequency, uint32_t rate) {
  std::vector<float> x(length);
  for (size_t n = 0; n < length; ++n)
    x[n] = static_cast<float>(0.9 * std::sin(2 * std::numbers::pi * frequency * n / rate));
  return x;
}

TEST(ResampleLength, MatchesTheChunkFormula) {
  struct Case {
    size_t input;
    uint32_t rate;
    uint64_t frames;
  };
  const Case cases[] = {
      {0, 48000, 3702},        {1, 48000, 7465},        {4095, 48000, 7465},      {4096, 48000, 7465},
      {4097, 48000, 11229},    {480000, 48000, 447760}, {882000, 22050, 1777532}, {100000, 8000, 586696},
      {100000, 32000, 146674}, {100000, 96000, 48891},  {100000, 44056, 106537},  {4096, 44100, 8126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " frames at " << c.rate << " Hz");
    EXPECT_EQ(resampled_length(c.input, c.rate), c.frames);
    const std::vector<float> input(c.input, 0.25f);
    const auto result = resample_to_44k(input, c.rate);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().size(), c.frames);
  }
}

TEST(ResampleLength, CallCountsInterleaveAfterTheFirstCall) {
  // At 48 kHz the calls emit 3702, 3763, 3764, 3763, 3763 frames.
  const uint64_t per_call[] = {3702, 3763, 3764, 3763, 3763};
  uint64_t total = 0;
  for (size_t call = 0; call < std::size(per_call); ++call) {
    total += per_call[call];
    EXPECT_EQ(resampled_length(call * RESAMPLE_CHUNK, 48000), total) << "after call " << call + 1;
  }
}

TEST(Resample, ImpulseHasNoLeadingDelayAndEndsInSilence) {
  const auto result = resample_to_44k(std::vector<float>{1.0f}, 48000);
  ASSERT_TRUE(result.ok());
  const std::vector<float>& out = result.value();
  ASSERT_EQ(out.size(), 7465u);
  EXPECT_NEAR(out[0], 0.8627, 1e-4);
  for (size_t j = 0; j < 59; ++j) EXPECT_NE(out[j], 0.0f) << j;
  for (size_t j = 59; j < out.size(); ++j) ASSERT_EQ(out[j], 0.0f) << j;
}

TEST(Resample, RefusesARateOfZero) {
  const auto result = resample_to_44k(std::vector<float>(10, 0.5f), 0);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text().rfind("resampler init: ", 0), 0u) << result.error().text();
}

// Fed piece by piece, with pieces ending just before, at and just after the edges of chunks and of a
// frame's taps, the driver makes each frame only once its input is in: the frames equal those of the
// whole channel given at once.
TEST(ResampleDriver, PiecesGiveTheFramesOfTheWholeChannel) {
  const std::vector<float> x = uniform_noise(120000, 11);
  const size_t piece_sizes[] = {1, 127, 128, 129, 4095, 4096, 4097, 1, 30000};
  for (const uint32_t rate : {8000u, 48000u, 44056u, 192000u}) {
    const auto whole = resample_to_44k(x, rate);
    ASSERT_TRUE(whole.ok());
    ResampleDriver driver(rate, 0);
    size_t fed = 0;
    for (size_t piece = 0; fed < x.size(); ++piece) {
      fed = std::min(x.size(), fed + piece_sizes[piece % std::size(piece_sizes)]);
      driver.convert_ready(std::span<const float>(x).first(fed));
    }
    driver.convert_rest(x);
    EXPECT_TRUE(driver.take_output() == whole.value()) << rate << " Hz";
  }
}

// Fed in pieces of uneven sizes while its thread converts, the streaming converter gives exactly the
// frames of the whole-channel call.
TEST(StreamResampler, MatchesTheWholeChannelCall) {
  const std::vector<float> x = uniform_noise(250000, 3);
  std::mt19937 generator(5);
  std::uniform_int_distribution<size_t> piece_size(1, 40000);
  for (const uint32_t rate : {8000u, 48000u, 44056u}) {
    const auto whole = resample_to_44k(x, rate);
    ASSERT_TRUE(whole.ok());
    StreamResampler stream(rate, 0);
    for (size_t at = 0; at < x.size();) {
      const size_t length = std::min(piece_size(generator), x.size() - at);
      stream.push(std::vector<float>(x.begin() + at, x.begin() + at + length));
      at += length;
    }
    const auto streamed = stream.finish();
    ASSERT_TRUE(streamed.ok());
    EXPECT_TRUE(streamed.value() == whole.value()) << rate << " Hz";
  }
}

TEST(StreamResampler, ShortInputsAndNoInput) {
  for (const size_t length : {size_t{0}, size_t{1}, size_t{200}}) {
    const std::vector<float> x = uniform_noise(length, 9);
    StreamResampler stream(96000, length);
    if (length > 0) stream.push(x);
    const auto streamed = stream.finish();
    ASSERT_TRUE(streamed.ok());
    EXPECT_TRUE(streamed.value() == resample_to_44k(x, 96000).value()) << length;
  }
}

class ResampleAgainstReference : public testing::TestWithParam<uint32_t> {};

// Noise and a sine over three chunks and a remainder, so that frames straddle chunk boundaries and the
// end of the input; every frame is compared.
TEST_P(ResampleAgainstReference, StaysWithinTheTolerance) {
  const uint32_t rate = GetParam();
  const size_t length = 3 * RESAMPLE_CHUNK + 1234;
  const std::vector<std::vector<float>> signals = {uniform_noise(length, rate), sine(length, 997.0, rate),
                                                   sine(length, 0.45 * std::min(rate, 44100u), rate)};
  for (const auto& x : signals) {
    const auto result = resample_to_44k(x, rate);
    ASSERT_TRUE(result.ok());
    const std::vector<float>& out = result.value();
    const std::vector<double> expected = reference_resample(x, rate, out.size());
    double worst = 0.0;
    size_t worst_frame = 0;
    for (size_t j = 0; j < out.size(); ++j) {
      const double deviation = std::abs(out[j] - expected[j]);
      if (deviation > worst) {
        worst = deviation;
        worst_frame = j;
      }
    }
    RecordProperty("worst_deviation", (testing::Message() << worst).GetString());
    EXPECT_LE(worst, 1e-5) << "at frame " << worst_frame << " of " << out.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResampleAgainstReference,
                         testing::Values(8000u, 11025u, 22050u, 32000u, 37800u, 44056u, 44100u, 48000u,
                                         96000u, 192000u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return "Hz" + std::to_string(info.param);
                         });

}  // namespace
