// A file through the whole engine: decode, separate with a fixture model whose stem s is (s + 1) times
// the mix, write each stem as WAV, and read the stem files back.
#include <gtest/gtest.h>

#include <cmath>

#include "audio.h"
#include "audio_fixtures.h"
#include "fixture_models.h"
#include "model.h"
#include "separate.h"
#include "temp_dir.h"
#include "wav.h"

namespace fx = audio_fixtures;
using testing_support::TempDir;

namespace {

constexpr float ONE_STEP = 1.0f / 32767.0f;

TEST(RoundTrip, StemFilesHoldTheScaledMix) {
  TempDir dir;
  const auto source = fx::make_audio(dir / "mix.wav", {"-c:a", "pcm_s16le"},
                                     "0.2*sin(2*PI*440*t)|0.1*sin(2*PI*660*t)", 44100, 30000);
  ASSERT_FALSE(source.empty());
  const auto mix = decode_audio(source);
  ASSERT_TRUE(mix.ok()) << mix.error().text();

  auto engine = load_engine({fixture_model("stems4")}, false);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  const SeparationOutcome outcome =
      separate(engine.value(), mix.value(), [](uint64_t, uint64_t) { return true; });
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  ASSERT_EQ(outcome.stems.size(), 4u);

  for (size_t s = 0; s < outcome.stems.size(); ++s) {
    const Stem& stem = outcome.stems[s];
    SCOPED_TRACE(std::string(stem.name));
    const auto path = dir / (std::string(stem.name) + ".wav");
    ASSERT_TRUE(write_wav(path, stem.audio).ok());
    EXPECT_EQ(std::filesystem::file_size(path), 44 + 4 * mix.value().frames());

    const auto back = decode_audio(path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    ASSERT_EQ(back.value().frames(), mix.value().frames());
    const float factor = static_cast<float>(s + 1);
    float worst = 0.0f;
    // Sample 0 carries the overlap-add weight of zero.
    for (size_t i = 1; i < mix.value().frames(); ++i) {
      worst = std::max(worst, std::abs(back.value().left[i] - factor * mix.value().left[i]));
      worst = std::max(worst, std::abs(back.value().right[i] - factor * mix.value().right[i]));
    }
    EXPECT_LE(worst, ONE_STEP);
  }
}

}  // namespace
