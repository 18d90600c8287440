// write_wav: the 44-byte header, the sample conversion, the size fields and the error texts.
#include "wav.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

#include "audio_fixtures.h"
#include "os_error.h"
#include "temp_dir.h"

namespace fx = audio_fixtures;
using testing_support::TempDir;

namespace {

// Builds the value from its lowest byte upwards, so the result does not depend on the host's byte
// order. Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
// more would run into the sign bit. The index is unchecked, so the tests assert the file's size
// before they call this.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

// The bytes 0x00 0xC0 join to 0xC000, which is 49152 unsigned and -16384 after the cast.
int16_t s16_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int16_t>(uint16_t(bytes[at]) | uint16_t(bytes[at + 1]) << 8);
}

// The channel lengths are not compared here, which lets a test build a signal with unequal
// channels.
StereoBuffer signal_of(std::vector<float> left, std::vector<float> right) {
  return StereoBuffer{std::move(left), std::move(right)};
}

TEST(WavFile, EmptySignalIsTheHeaderAlone) {
  TempDir dir;
  ASSERT_TRUE(write_wav(dir / "a.wav", StereoBuffer{}).ok());
  const auto bytes = fx::read_bytes(dir / "a.wav");
  // Written out by hand so that no code under test supplies the expectation. The 36 at offset 4 is
  // the 44-byte file less its first 8 bytes, 0x44 0xAC is 44100, and 0x10 0xB1 2 0 is 176400, that
  // is 44100 frames of 4 bytes.
  const uint8_t expected[44] = {'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                                ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1,
                                2,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  // This has to stop the test on a short file, since memcmp reads 44 bytes whatever the vector
  // holds.
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(std::memcmp(bytes.data(), expected, 44), 0);
}

TEST(WavFile, OneFrameSetsBothSizeFields) {
  TempDir dir;
  ASSERT_TRUE(write_wav(dir / "a.wav", signal_of({0.5f}, {-0.5f})).ok());
  const auto bytes = fx::read_bytes(dir / "a.wav");
  ASSERT_EQ(bytes.size(), 48u);
  // 40 is the 48-byte file less 8, and 4 is one frame of two 16-bit samples.
  EXPECT_EQ(u32_at(bytes, 4), 40u);
  EXPECT_EQ(u32_at(bytes, 40), 4u);
  EXPECT_EQ(s16_at(bytes, 44), 16384);  // 0.5 * 32767 = 16383.5, rounded away from zero
  EXPECT_EQ(s16_at(bytes, 46), -16384);
}

// The float whose product with 32767 is exactly `target` in 32-bit arithmetic.
float sample_scaling_to(float target) {
  // The rounded quotient, multiplied back, can land beside the target, so it is only a starting
  // point.
  float x = target / 32767.0f;
  // Moves to the neighbouring float on the side that brings the product closer. The search gives
  // up after 64 steps and returns what it has, so callers must check the product themselves.
  for (int step = 0; step < 64 && x * 32767.0f != target; ++step)
    x = std::nextafter(x, x * 32767.0f < target ? 1.0f : -1.0f);
  return x;
}

TEST(WavSample, ClampsScalesAndRoundsHalvesAwayFromZero) {
  const float half_up = sample_scaling_to(2.5f);
  const float half_down = sample_scaling_to(-2.5f);
  // Without exact products the two cases would not be ties, and would say nothing about how halves
  // round. To even, 2.5 would give 2; away from zero it gives 3.
  ASSERT_EQ(half_up * 32767.0f, 2.5f);
  ASSERT_EQ(half_down * 32767.0f, -2.5f);
  // The range is symmetric: -1 and everything below it give -32767, never -32768. NaN becomes
  // silence, and the last row is half a step, which rounds up to 1.
  const struct {
    float in;
    int16_t out;
  } cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {2.0f, 32767},
      {-3.0f, -32767},
      {0.0f, 0},
      {-0.0f, 0},
      {half_up, 3},
      {half_down, -3},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {1.0f / 65534.0f, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(wav_sample(c.in), c.out) << c.in;
}

TEST(WavFile, SamplesAreInterleavedAcrossBufferBoundaries) {
  TempDir dir;
  StereoBuffer signal;
  // The channels differ in sign and in period, 100 against 37 frames, so swapped channels or a
  // slipped frame would show. 5000 frames make 20000 data bytes, more than two 8192-byte buffers.
  for (int i = 0; i < 5000; ++i) {
    signal.left.push_back(float(i % 100) / 100.0f);
    signal.right.push_back(-float(i % 37) / 37.0f);
  }
  ASSERT_TRUE(write_wav(dir / "a.wav", signal).ok());
  const auto bytes = fx::read_bytes(dir / "a.wav");
  ASSERT_EQ(bytes.size(), 44u + 4 * 5000);
  EXPECT_EQ(u32_at(bytes, 4), 36u + 4 * 5000);
  EXPECT_EQ(u32_at(bytes, 40), 4u * 5000);
  for (size_t i = 0; i < 5000; ++i) {
    // Frame i starts at 44 + 4 * i with its left sample, and the right one follows 2 bytes later.
    // Expected values come from wav_sample, so this loop tests placement and leaves the conversion
    // to WavSample.
    ASSERT_EQ(s16_at(bytes, 44 + 4 * i), wav_sample(signal.left[i])) << i;
    ASSERT_EQ(s16_at(bytes, 46 + 4 * i), wav_sample(signal.right[i])) << i;
  }
}

TEST(WavFile, TruncatesALongerFile) {
  TempDir dir;
  ASSERT_TRUE(
      write_wav(dir / "a.wav", signal_of(std::vector<float>(1000, 0.25f), std::vector<float>(1000, 0.25f)))
          .ok());
  // The first file has 44 + 4 * 1000 = 4044 bytes; overwriting it in place would leave that size
  // instead of 48.
  ASSERT_TRUE(write_wav(dir / "a.wav", signal_of({0.0f}, {0.0f})).ok());
  EXPECT_EQ(std::filesystem::file_size(dir / "a.wav"), 48u);
}

TEST(WavErrors, CreationFailureNamesThePath) {
  TempDir dir;
  // The parent folder is never created, so opening the file fails with ENOENT. The path belongs in
  // the outer error and the system's text in its cause.
  const auto path = dir / "missing" / "a.wav";
  const auto result = write_wav(path, signal_of({0.0f}, {0.0f}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "creating " + path.string());
  ASSERT_TRUE(result.error().cause);
  EXPECT_EQ(result.error().cause->text(), os_error_text(ENOENT));
}

TEST(WavErrors, ChannelsOfDifferentLengthAreRefusedBeforeTheFileIsMade) {
  TempDir dir;
  const auto result = write_wav(dir / "a.wav", signal_of({0.0f, 0.0f}, {0.0f}));
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "a.wav"));
}

// A process file-size limit makes the write fail part-way: in the first buffer, at a buffer boundary,
// inside a later buffer, and in the last flush of a partial buffer. The error is the system's text alone,
// and the size fields describe exactly the bytes the file holds.
TEST(WavErrors, FailedSampleWriteGivesTheSystemErrorAndSizesThatMatchTheFile) {
  constexpr size_t FRAMES = 10000;  // 40 000 data bytes: four full buffers and 7232 bytes
  // The limits count the header too. The last one allows 33813 bytes, an odd number that cuts a
  // sample in half, so the size fields must count bytes and not whole frames.
  const struct {
    const char* where;
    rlim_t limit;
  } cases[] = {
      {"first buffer", 44 + 10},
      {"buffer boundary", 44 + 8192},
      {"second buffer", 8192 * 2},
      {"last partial buffer", 44 + 4 * 8192 + 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    TempDir dir;
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write fails with EFBIG instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limit.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto result =
        write_wav(dir / "a.wav", signal_of(std::vector<float>(FRAMES, 0.5f), std::vector<float>(FRAMES, 0.5f)));
    // Restored before the assertions on the result, because a failed ASSERT leaves the function
    // and would keep the limit in force for later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), os_error_text(EFBIG));
    EXPECT_FALSE(result.error().cause);
    const auto bytes = fx::read_bytes(dir / "a.wav");
    ASSERT_EQ(bytes.size(), c.limit);
    // With the limit of 54 bytes the fields read 46 and 10. Both lie within the first 44 bytes, so
    // they can still be rewritten after the failure.
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
  }
}

}  // namespace
