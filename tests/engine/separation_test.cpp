// Segmented separation with the real runtime on generated models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixture_models.h"
#include "model.h"
#include "separate.h"

namespace {

using Calls = std::vector<std::pair<uint64_t, uint64_t>>;

SeparationEngine load(std::vector<std::string> models) {
  std::vector<std::filesystem::path> paths;
  for (const auto& model : models) paths.push_back(fixture_model(model));
  auto engine = load_engine(paths, false);
  EXPECT_TRUE(engine.ok()) << engine.error().text();
  return std::move(engine).value();
}

const std::vector<std::string> kBag = {"bag_0", "bag_1", "bag_2", "bag_3"};

// Uniform noise in [-1, 1), different in the two channels.
StereoBuffer noise(size_t frames, unsigned seed = 7) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  StereoBuffer signal;
  signal.left.resize(frames);
  signal.right.resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    signal.left[i] = uniform(generator);
    signal.right[i] = uniform(generator);
  }
  return signal;
}

struct Recorder {
  Calls calls;
  std::optional<std::pair<uint64_t, uint64_t>> stop_at;
  ProgressCallback callback() {
    return [this](uint64_t done, uint64_t total) {
      calls.emplace_back(done, total);
      return !(stop_at && *stop_at == std::make_pair(done, total));
    };
  }
};

Calls expected_calls(uint64_t total) {
  Calls calls;
  for (uint64_t done = 0; done < total; ++done) calls.emplace_back(done, total);
  calls.emplace_back(total, total);
  return calls;
}

// Every sample but sample 0 is `factor` times the input; sample 0 is exactly 0.
void expect_scaled(const StereoBuffer& stem, const StereoBuffer& input, float factor) {
  ASSERT_EQ(stem.left.size(), input.left.size());
  ASSERT_EQ(stem.right.size(), input.right.size());
  EXPECT_EQ(stem.left[0], 0.0f);
  EXPECT_EQ(stem.right[0], 0.0f);
  float worst = 0;
  for (size_t i = 1; i < input.left.size(); ++i) {
    worst = std::max(worst, std::abs(stem.left[i] - factor * input.left[i]));
    worst = std::max(worst, std::abs(stem.right[i] - factor * input.right[i]));
  }
  EXPECT_LT(worst, 1e-5f * factor) << "factor " << factor;
}

struct LengthCase {
  size_t frames;
  uint64_t segments;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.frames; }


class ProgressSequence : public testing::TestWithParam<LengthCase> {};

TEST_P(ProgressSequence, OneCallPerRunThenTheFinalOne_SingleModel) {
  const auto [frames, segments] = GetParam();
  const auto engine = load({"stems4"});
  const auto input = noise(frames);
  Recorder recorder;
  auto outcome = separate(engine, input, recorder.callback());
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  ASSERT_FALSE(outcome.cancelled);
  EXPECT_EQ(recorder.calls, expected_calls(segments));
  ASSERT_EQ(outcome.stems.size(), 4u);
  for (size_t s = 0; s < 4; ++s) expect_scaled(outcome.stems[s].audio, input, float(s + 1));
}

TEST_P(ProgressSequence, OneCallPerRunThenTheFinalOne_BagOfFour) {
  const auto [frames, segments] = GetParam();
  const auto engine = load(kBag);
  const auto input = noise(frames);
  Recorder recorder;
  auto outcome = separate(engine, input, recorder.callback());
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(recorder.calls, expected_calls(4 * segments));
  ASSERT_EQ(outcome.stems.size(), 4u);
  // Model k supplies stem k: stem k of model k is (10k + k + 1) times the mix.
  for (size_t k = 0; k < 4; ++k) expect_scaled(outcome.stems[k].audio, input, float(11 * k + 1));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ProgressSequence,
                         testing::Values(LengthCase{1, 1}, LengthCase{257985, 1}, LengthCase{257986, 2},
                                         LengthCase{343980, 2}, LengthCase{600000, 3}),
                         [](const auto& info) { return "n" + std::to_string(info.param.frames); });

TEST(Separate, OneSampleGivesOneZeroSampleInEveryStem) {
  const auto engine = load({"stems4"});
  StereoBuffer input{{0.5f}, {-0.5f}};
  Recorder recorder;
  auto outcome = separate(engine, input, recorder.callback());
  ASSERT_FALSE(outcome.error);
  ASSERT_EQ(outcome.stems.size(), 4u);
  for (const auto& stem : outcome.stems) {
    EXPECT_EQ(stem.audio.left, std::vector<float>{0.0f});
    EXPECT_EQ(stem.audio.right, std::vector<float>{0.0f});
  }
}

TEST(Separate, StemsComeInTableOrderWithTheirNames) {
  const auto engine = load({"stems6"});
  const auto input = noise(1000);
  auto outcome = separate(engine, input, [](uint64_t, uint64_t) { return true; });
  ASSERT_FALSE(outcome.error);
  std::vector<std::string> names;
  for (const auto& stem : outcome.stems) names.emplace_back(stem.name);
  EXPECT_EQ(names, (std::vector<std::string>{"drums", "bass", "other", "vocals", "guitar", "piano"}));
  for (size_t s = 0; s < 6; ++s) expect_scaled(outcome.stems[s].audio, input, float(s + 1));
}

TEST(Separate, TheRezazOutputIsFoundByName) {
  const auto engine = load({"rezaz_second"});
  const auto input = noise(5000);
  auto outcome = separate(engine, input, [](uint64_t, uint64_t) { return true; });
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  expect_scaled(outcome.stems[3].audio, input, 4.0f);
}

TEST(Separate, OverlapsCrossFadeNeighbouringSegments) {
  // A model that scales its input is its own reference: any error in the window or the weights
  // shows up in the overlap regions, which start at 257985 and 2 * 257985.
  const auto engine = load({"stems4"});
  const auto input = noise(2 * 257985 + 343980 + 17, 11);
  auto outcome = separate(engine, input, [](uint64_t, uint64_t) { return true; });
  ASSERT_FALSE(outcome.error);
  expect_scaled(outcome.stems[0].audio, input, 1.0f);
}

// The weighted overlap-add written out from its definition, for one channel of stem `stem` of the
// segment_position model: the window rises as j / 85994 over the first 85995 samples and falls the same
// way over the last; each segment adds its output times the window to the stem and the window to the
// weight; the stem is divided by the weight, floored at 1e-8, at the end. All in 32-bit float.
std::vector<float> overlap_add_of_segment_position(const std::vector<float>& channel, size_t stem) {
  const size_t segment = 343980, hop = 257985, ramp = 85995;
  std::vector<float> window(segment, 1.0f);
  for (size_t j = 0; j < ramp; ++j) window[j] = window[segment - 1 - j] = float(j) / 85994.0f;

  const size_t n = channel.size();
  std::vector<float> sum(n, 0.0f), weight(n, 0.0f);
  for (size_t start = 0; start < n; start += hop) {
    const size_t length = std::min(segment, n - start);
    for (size_t i = 0; i < length; ++i) {
      const float product = channel[start + i] * float(stem + 1);
      const float model_output = product + float(i) * 0x1p-19f;  // what the model gives at position i
      sum[start + i] += model_output * window[i];
      weight[start + i] += window[i];
    }
  }
  for (size_t i = 0; i < n; ++i) sum[i] /= std::max(weight[i], 1e-8f);
  return sum;
}

class ExactBlend : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ExactBlend, SegmentOutputsAreBlendedExactlyByTheWindow) {
  // The model's output changes along the segment, so unlike a model that only scales its input, every
  // overlap shows the window's values; the result must match the definition bit for bit. A bag of four
  // copies takes stem k from model k, which gives the same values as the single model, and its sessions
  // share one thread pool and one arena: the bits must be the same.
  const auto engine = load(GetParam());
  const auto input = noise(2 * 257985 + 100000, 5);  // three segments, the last one short
  auto outcome = separate(engine, input, [](uint64_t, uint64_t) { return true; });
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  ASSERT_EQ(outcome.stems.size(), 4u);
  for (size_t s = 0; s < 4; ++s) {
    for (const bool left : {true, false}) {
      const auto expected = overlap_add_of_segment_position(left ? input.left : input.right, s);
      const auto& actual = left ? outcome.stems[s].audio.left : outcome.stems[s].audio.right;
      ASSERT_EQ(actual.size(), expected.size());
      size_t differing = 0, first = 0;
      for (size_t i = 0; i < expected.size(); ++i) {
        if (actual[i] == expected[i]) continue;
        if (differing++ == 0) first = i;
      }
      EXPECT_EQ(differing, 0u) << "stem " << s << (left ? " left" : " right") << ": first at sample " << first
                               << ", " << actual[first] << " instead of " << expected[first];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ExactBlend,
                         testing::Values(std::vector<std::string>{"segment_position"},
                                         std::vector<std::string>(4, "segment_position")),
                         [](const auto& info) { return info.param.size() == 1 ? "SingleModel" : "BagOfFour"; });

TEST(Separate, CancelStopsBeforeTheNextRun) {
  const auto engine = load(kBag);
  const auto input = noise(600000);
  Recorder recorder;
  recorder.stop_at = std::make_pair(5, 12);
  auto outcome = separate(engine, input, recorder.callback());
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.stems.empty());
  Calls expected;
  for (uint64_t done = 0; done <= 5; ++done) expected.emplace_back(done, 12);
  EXPECT_EQ(recorder.calls, expected);  // no (12, 12)
}

TEST(Separate, CancelOnTheFinalCallIsIgnored) {
  const auto engine = load({"stems4"});
  const auto input = noise(1000);
  Recorder recorder;
  recorder.stop_at = std::make_pair(1, 1);
  auto outcome = separate(engine, input, recorder.callback());
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(outcome.stems.size(), 4u);
}

struct FailureCase {
  const char* model;
  size_t frames;
  const char* error;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.model; }


class SeparationFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(SeparationFailure, EndsWithTheError) {
  const auto& c = GetParam();
  const auto engine = load({c.model});
  Recorder recorder;
  auto outcome = separate(engine, noise(c.frames), recorder.callback());
  ASSERT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_TRUE(outcome.stems.empty());
  // Every failure but the empty input comes from the first run, which the callback was asked about.
  EXPECT_EQ(recorder.calls, (c.frames == 0 ? Calls{} : Calls{{0, 1}}));
  const std::string text = outcome.error->text();
  if (std::string(c.error).back() == '*') {
    const std::string prefix(c.error, std::string(c.error).size() - 1);
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  } else {
    EXPECT_EQ(text, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, SeparationFailure,
    testing::Values(
        FailureCase{"stems4", 0, "empty input"},
        FailureCase{"rezaz_int64", 1000, "ort: Cannot extract Tensor<f32> from Tensor<i64>"},
        FailureCase{"rezaz_double", 1000, "ort: Cannot extract Tensor<f32> from Tensor<f64>"},
        FailureCase{"rezaz_sequence", 1000, "ort: Cannot extract a Tensor<f32> from Sequence"},
        FailureCase{"no_rezaz", 1000, "model has no output named rezaz"},
        FailureCase{"rezaz_1d", 1000, "model output rezaz has 1 dimension, expected 4"},
        FailureCase{"rezaz_small", 1000, "model output rezaz holds 800 values, too few for stem 0"},
        FailureCase{"wrong_input", 1000, "ort: *"}),
    [](const auto& info) { return std::string(info.param.model); });

TEST(Separate, ABagModelWithoutRezazFailsAtItsOwnRun) {
  const auto engine = load({"bag_0", "bag_1", "no_rezaz", "bag_3"});
  Recorder recorder;
  auto outcome = separate(engine, noise(1000), recorder.callback());
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(), "model has no output named rezaz");
  EXPECT_EQ(recorder.calls, (Calls{{0, 4}, {1, 4}, {2, 4}}));
}

TEST(Separate, CancelBeforeTheFirstRunOfAModelWithoutRezazIsACancel) {
  const auto engine = load({"no_rezaz"});
  Recorder recorder;
  recorder.stop_at = std::make_pair(0, 1);
  auto outcome = separate(engine, noise(1000), recorder.callback());
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(outcome.error);
}

TEST(Separate, ChannelsOfDifferentLengthAreRefused) {
  const auto engine = load({"stems4"});
  StereoBuffer input{{0.1f, 0.2f}, {0.1f}};
  auto outcome = separate(engine, input, [](uint64_t, uint64_t) { return true; });
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(), "left and right channels differ in length");
}

}  // namespace
