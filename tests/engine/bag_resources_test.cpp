// A bag of four runs its sessions one after another on the environment's one thread pool and one CPU
// arena, and still gives exactly the stems of each model.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fixture_models.h"
#include "model.h"
#include "ort/ort_support.h"
#include "process_stats.h"
#include "separate.h"

namespace {

using process_stats::resident_bytes;
using process_stats::thread_count;

std::vector<std::filesystem::path> bag_of(const std::vector<std::string>& models) {
  std::vector<std::filesystem::path> paths;
  for (const auto& model : models) paths.push_back(fixture_model(model));
  return paths;
}

const std::vector<std::string> kBag = {"bag_0", "bag_1", "bag_2", "bag_3"};

StereoBuffer noise(size_t frames) {
  std::mt19937 generator(5);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  StereoBuffer signal;
  for (size_t i = 0; i < frames; ++i) {
    signal.left.push_back(uniform(generator));
    signal.right.push_back(uniform(generator));
  }
  return signal;
}

const ProgressCallback kGoOn = [](uint64_t, uint64_t) { return true; };

// One channel of one stem as the overlap-add defines it, computed here in the same float operations:
// each segment's model output (factor × mix) times the window, summed over the segments in order, then
// divided by the summed window weight with its floor.
std::vector<float> overlap_add_of_scaled(const std::vector<float>& mix, float factor) {
  std::vector<float> window(SEGMENT_SAMPLES, 1.0f);
  for (size_t j = 0; j < RAMP_SAMPLES; ++j) {
    window[j] = window[SEGMENT_SAMPLES - 1 - j] = static_cast<float>(j) / static_cast<float>(RAMP_SAMPLES - 1);
  }
  const size_t n = mix.size();
  std::vector<float> sum(n, 0.0f), weight(n, 0.0f);
  for (size_t start = 0; start < n; start += HOP_SAMPLES) {
    const size_t z = std::min(n, start + SEGMENT_SAMPLES) - start;
    for (size_t i = 0; i < z; ++i) {
      const float out = mix[start + i] * factor;
      sum[start + i] = sum[start + i] + out * window[i];
      weight[start + i] = weight[start + i] + window[i];
    }
  }
  for (size_t i = 0; i < n; ++i) sum[i] = sum[i] / std::max(weight[i], WEIGHT_FLOOR);
  return sum;
}

size_t first_difference(const std::vector<float>& got, const std::vector<float>& expected) {
  const auto same_bits = [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); };
  const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end(), same_bits);
  return static_cast<size_t>(mismatch.first - got.begin());
}

TEST(BagOfFour, GivesEachModelsStemBitForBitAndKeepsTheOneEnvironment) {
  auto environment = acquire_environment();
  ASSERT_TRUE(environment.ok()) << environment.error().text();
  auto engine = load_engine(bag_of(kBag), false);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  // Three segments, so both kinds of overlap and the short last segment are covered.
  const auto input = noise(600000);
  auto outcome = separate(engine.value(), input, kGoOn);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  ASSERT_EQ(outcome.stems.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    // Model k gives stem s as (10k + s + 1) × mix, and the bag takes stem k from model k.
    const float factor = static_cast<float>(11 * k + 1);
    const auto& audio = outcome.stems[k].audio;
    ASSERT_EQ(audio.left.size(), input.left.size());
    EXPECT_EQ(first_difference(audio.left, overlap_add_of_scaled(input.left, factor)), input.left.size())
        << "left channel of stem " << k;
    EXPECT_EQ(first_difference(audio.right, overlap_add_of_scaled(input.right, factor)), input.right.size())
        << "right channel of stem " << k;
  }
  auto again = acquire_environment();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().get(), environment.value().get());
}

TEST(BagOfFour, AddsNoThreadsToTheEnvironmentsPool) {
  ASSERT_TRUE(acquire_environment().ok());
  const int threads = thread_count();
  auto engine = load_engine(bag_of(kBag), false);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  auto outcome = separate(engine.value(), noise(1000), kGoOn);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(thread_count(), threads);
}

TEST(BagOfFour, RunsItsSessionsFromOneWorkingArena) {
  // Every run of this model holds an intermediate of 32 copies of the segment (88 MB), and an arena keeps
  // what it once held. Four sessions with an arena each keep at least four of them (about 440 MB); the
  // one shared arena keeps one or two, as its free chunks do not always fit the next run's requests.
  constexpr size_t one_run = 32 * 2 * SEGMENT_SAMPLES * sizeof(float);
  const std::vector<std::string> models(4, "wide_intermediate");
  auto engine = load_engine(bag_of(models), false);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  const size_t before = resident_bytes();
  auto outcome = separate(engine.value(), noise(1000), kGoOn);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  const size_t after = resident_bytes();
  const size_t grown = after > before ? after - before : 0;
  EXPECT_LT(grown, 3 * one_run) << "resident memory grew by " << grown / 1000000 << " MB";
}

}  // namespace
