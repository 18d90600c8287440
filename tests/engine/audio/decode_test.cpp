// decode_audio on files the ffmpeg CLI makes from generated signals: which files open, their lengths
// (gapless where the container says so), the error texts, the sample conversion and the channel mapping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <numbers>

#include "audio.h"
#include "audio_fixtures.h"
#include "resample.h"
#include "temp_dir.h"
#include "wav.h"

namespace fx = audio_fixtures;
using testing_support::TempDir;

namespace {

constexpr uint64_t SOURCE_FRAMES = 100000;
constexpr uint64_t MP3_FRAMES_WITHOUT_GAPLESS_INFO = 101376;  // 88 frames of 1152 samples
// Equal to the MP3 length above only by chance: 88 * 1152 = 99 * 1024. Keep the two constants
// apart.
constexpr uint64_t ADTS_FRAMES = 101376;                      // 99 AAC frames of 1024, priming kept

// What decoding a fixture gives: a length, or an error text in which "{path}" stands for the file.
struct Outcome {
  // Compared only when `error` is empty; an empty `error` means that decoding must succeed.
  uint64_t frames = 0;
  std::string error;
};

Outcome frames(uint64_t count) { return Outcome{count, ""}; }
Outcome error(std::string text) { return Outcome{0, std::move(text)}; }

// A fixture: the test signal encoded into `file` with `encode`, then changed by `patch` when there is one;
// or, for files the CLI cannot make, whatever `make` writes.
struct DecodeCase {
  // Becomes part of the GoogleTest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  // ffmpeg picks the container from the extension unless `encode` names one with -f, as
  // "WavNamedMp3" does to get a WAVE file called a.mp3.
  std::string file;
  std::vector<std::string> encode;
  Outcome expected;
  // The rate the signal is generated at. It has no effect on a case with `make`.
  uint32_t rate = 44100;
  std::function<void(const std::filesystem::path&)> patch = nullptr;
  // When this is set, make_fixture ignores `encode`, `rate` and `patch`.
  std::function<void(const std::filesystem::path&)> make = nullptr;
};

std::string replace_path(std::string text, const std::filesystem::path& path) {
  // Only the first "{path}" is replaced, and a text without one comes back unchanged; 6 is the
  // length of the marker.
  const size_t at = text.find("{path}");
  if (at != std::string::npos) text.replace(at, 6, path.string());
  return text;
}

// A file of the container `path` names with no audio frames in it.
void make_encoded_without_frames(const std::filesystem::path& path, const std::vector<std::string>& encode) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-frames:a", "0"};
  args.insert(args.end(), encode.begin(), encode.end());
  args.push_back(path.string());
  // The result is not passed on because `make` returns nothing. If ffmpeg leaves no file behind,
  // the test stops at its check that the path exists.
  fx::run_ffmpeg(args);
}
// With no encoder arguments, ffmpeg takes the default codec of the container that the extension
// names.
void make_without_frames(const std::filesystem::path& path) { make_encoded_without_frames(path, {}); }
void make_vorbis_without_frames(const std::filesystem::path& path) {
  make_encoded_without_frames(path, {"-c:a", "libvorbis"});
}
void make_flac_without_frames(const std::filesystem::path& path) {
  make_encoded_without_frames(path, {"-c:a", "flac"});
}
void zero_wav_rate(const std::filesystem::path& path) { fx::set_wav_rate(path, 0); }

// A body of 1100000 bytes is larger than WINDOW (1048576), so the stream behind it is found only
// if the tag is skipped by its size rather than searched through.
void tag_1100000(const std::filesystem::path& path) { fx::prepend_id3v2_tag(path, 1100000); }
void tag_1000(const std::filesystem::path& path) { fx::prepend_id3v2_tag(path, 1000); }
void corrupt_one_frame(const std::filesystem::path& path) {
  // A patch cannot return a failure, so it removes the file. The test then reports "fixture not
  // made" instead of decoding an unpatched file.
  if (!fx::corrupt_middle_mp3_frame(path)) std::filesystem::remove(path);
}
void make_unsigned(const std::filesystem::path& path) {
  if (!fx::make_lpcm_unsigned(path)) std::filesystem::remove(path);
}
void make_random_bytes(const std::filesystem::path& path) { fx::write_bytes(path, fx::random_bytes(200000)); }

// Patches that put bytes in front of the stream, applied in order: the last comes first in the file.
using Patch = std::function<void(const std::filesystem::path&)>;
Patch junk(size_t count) {
  // The count is captured by value because the closure sits in the table long after this call has
  // returned. The default seed makes the junk the same on each run.
  return [count](const std::filesystem::path& path) { fx::prepend_bytes(path, fx::random_bytes(count)); };
}
Patch zeros(size_t count) {
  return [count](const std::filesystem::path& path) { fx::prepend_bytes(path, std::vector<uint8_t>(count)); };
}
Patch tag(uint32_t body_bytes) {
  return [body_bytes](const std::filesystem::path& path) { fx::prepend_id3v2_tag(path, body_bytes); };
}
// Because each patch writes in front of the last result, {zeros(500), tag(1000)} gives a file that
// reads tag, 500 zeros, stream.
Patch in_turn(std::vector<Patch> patches) {
  return [patches](const std::filesystem::path& path) {
    for (const Patch& patch : patches) patch(path);
  };
}
constexpr size_t WINDOW = 1 << 20;  // bytes of the file that may hold the container's marker

void make_single_mp3_frame(const std::filesystem::path& path) {
  // Without a tag and without the Xing/Info frame, the first frame in the file is an audio frame.
  // It also carries no gapless data, which is why the table expects all 1152 samples of it.
  if (fx::make_audio(path, {"-id3v2_version", "0", "-write_xing", "0", "-b:a", "128k"}).empty() ||
      !fx::keep_first_mp3_frame(path))
    std::filesystem::remove(path);
}
// The WAVE file of one 16-bit mono frame that declares 1 Hz.
void make_wav_declaring_1_hz(const std::filesystem::path& path) {
  // The RIFF size 38 is the 46 bytes of the file less the first 8. The fmt fields are PCM, 1
  // channel, rate 1, byte rate 2, block alignment 2 and 16 bits; the data chunk holds one zero
  // sample of 2 bytes.
  fx::write_bytes(
      path, {'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0, 0, 0, 1, 0, 1,
             0,   1,   0,   0,   0,  2, 0, 0, 0,   2,   0,   16,  0,   'd', 'a', 't', 'a', 2, 0, 0, 0, 0, 0});
}
// Writing no bytes still creates the file, so the test's existence check passes and the decoder
// meets a file of length 0.
void make_empty(const std::filesystem::path& path) { fx::write_bytes(path, {}); }
void make_flac_with_rate_zero(const std::filesystem::path& path) {
  // The header must exist before its rate can be overwritten, so the order of these two calls
  // matters.
  make_without_frames(path);
  fx::zero_flac_rate(path);
}

std::filesystem::path make_fixture(const TempDir& dir, const DecodeCase& c) {
  const auto path = dir / c.file;
  // `make` writes the file on its own and reports no failure here; the caller finds out by
  // checking that the file exists.
  if (c.make) {
    c.make(path);
    return path;
  }
  // An empty path tells the caller that ffmpeg failed, and no patch is then applied to a missing
  // or partial file.
  if (fx::make_audio(path, c.encode, fx::STEREO_TONES, c.rate).empty()) return {};
  if (c.patch) c.patch(path);
  return path;
}

const std::vector<std::string> NO_ARGS;
// With a movie timescale of 44100, one unit is one sample, so the container can state the length
// exactly. In units of 1/1000 second, 100000 samples would be 2267.57 and would have to be
// rounded.
const std::vector<std::string> ALAC_M4A = {"-c:a", "alac", "-movie_timescale", "44100"};
// Leaves out ffmpeg's own ID3v2 tag, so that the bytes a patch puts in front are followed directly
// by MPEG frames.
const std::vector<std::string> MP3_UNTAGGED = {"-id3v2_version", "0"};
const std::string UNRECOGNIZED = "unrecognized audio format";

// Built on the first call and then shared, so an index means the same row for the test body, the
// count and the test names.
const std::vector<DecodeCase>& decode_cases() {
  // In the window rows the marker may start at offset WINDOW - 1 but not at WINDOW.
  // "WindowCountedAfreshBehindATag" puts 1047576 bytes of junk, a tag and 1047576 zeros before the
  // stream: together far more than one window, but each stretch shorter than one.
  // "WindowBehindATagStillEnds" has a full WINDOW of zeros behind the tag and fails. In
  // "Mp3WithACorruptPacket" the damaged frame costs exactly its own 1152 samples, and the rest of
  // the length is unchanged.
  static const std::vector<DecodeCase> cases = {
      {"WavU8", "a.wav", {"-c:a", "pcm_u8"}, frames(SOURCE_FRAMES)},
      {"WavS16", "a.wav", {"-c:a", "pcm_s16le"}, frames(SOURCE_FRAMES)},
      {"WavS24", "a.wav", {"-c:a", "pcm_s24le"}, frames(SOURCE_FRAMES)},
      {"WavS32", "a.wav", {"-c:a", "pcm_s32le"}, frames(SOURCE_FRAMES)},
      {"WavF32", "a.wav", {"-c:a", "pcm_f32le"}, frames(SOURCE_FRAMES)},
      {"WavF64", "a.wav", {"-c:a", "pcm_f64le"}, frames(SOURCE_FRAMES)},
      {"WavALaw", "a.wav", {"-c:a", "pcm_alaw"}, frames(SOURCE_FRAMES)},
      {"WavMuLaw", "a.wav", {"-c:a", "pcm_mulaw"}, frames(SOURCE_FRAMES)},
      {"Flac", "a.flac", NO_ARGS, frames(SOURCE_FRAMES)},
      {"FlacInOgg", "a.oga", {"-c:a", "flac"}, frames(SOURCE_FRAMES)},
      {"Mp3WithInfoFrameAndId3v2", "a.mp3", {"-b:a", "128k"}, frames(SOURCE_FRAMES)},
      {"Mp3WithoutId3v2", "a.mp3", {"-id3v2_version", "0"}, frames(SOURCE_FRAMES)},
      {"Mp3VbrXing", "a.mp3", {"-q:a", "2"}, frames(SOURCE_FRAMES)},
      {"Mp3WithoutGaplessInfo", "a.mp3", {"-write_xing", "0"}, frames(MP3_FRAMES_WITHOUT_GAPLESS_INFO)},
      {"Mp3BehindALargeId3v2Tag",
       "a.mp3",
       {"-id3v2_version", "0"},
       frames(SOURCE_FRAMES),
       44100,
       tag_1100000},
      {"FlacBehindALargeId3v2Tag", "a.flac", NO_ARGS, frames(SOURCE_FRAMES), 44100, tag_1100000},
      {"M4aBehindAnId3v2Tag", "a.m4a", ALAC_M4A, frames(SOURCE_FRAMES), 44100, tag_1000},
      {"Mp3WithACorruptPacket",
       "a.mp3",
       {"-id3v2_version", "0", "-b:a", "128k"},
       frames(SOURCE_FRAMES - 1152),
       44100,
       corrupt_one_frame},
      {"AacInAdts", "a.aac", {"-c:a", "aac"}, frames(ADTS_FRAMES)},
      {"AacInM4a", "a.m4a", {"-c:a", "aac", "-movie_timescale", "44100"}, frames(SOURCE_FRAMES)},
      {"AlacInM4a", "a.m4a", ALAC_M4A, frames(SOURCE_FRAMES)},
      {"Alac24InM4a",
       "a.m4a",
       {"-c:a", "alac", "-sample_fmt", "s32p", "-movie_timescale", "44100"},
       frames(SOURCE_FRAMES)},
      {"PcmBigEndianInMov", "a.mov", {"-c:a", "pcm_s24be"}, frames(SOURCE_FRAMES)},
      {"OggVorbis", "a.ogg", {"-c:a", "libvorbis"}, frames(SOURCE_FRAMES)},
      {"WavNamedMp3", "a.mp3", {"-c:a", "pcm_s16le", "-f", "wav"}, frames(SOURCE_FRAMES)},
      {"ResampledFrom48k", "a.flac", NO_ARGS, frames(97782), 48000},
      {"Mp2", "a.mp2", {"-c:a", "mp2"}, error("unsupported codec")},
      {"Mp1", "a.mp3", NO_ARGS, error("unsupported codec"), 44100, nullptr, fx::write_layer1_stream},
      {"OpusInOgg", "a.opus", {"-c:a", "libopus"}, error("unsupported codec")},
      {"Matroska", "a.mkv", {"-c:a", "pcm_s16le"}, error(UNRECOGNIZED)},
      {"Aiff", "a.aiff", NO_ARGS, error(UNRECOGNIZED)},
      {"Caf", "a.caf", NO_ARGS, error(UNRECOGNIZED)},
      {"Rf64", "a.wav", {"-rf64", "always"}, error(UNRECOGNIZED)},
      {"EmptyFile", "a.mp3", NO_ARGS, error(UNRECOGNIZED), 44100, nullptr, make_empty},
      {"RandomBytesNamedMp3", "a.mp3", NO_ARGS, error(UNRECOGNIZED), 44100, nullptr, make_random_bytes},
      {"UnsignedPcm16InMov",
       "a.mov",
       {"-c:a", "pcm_s16le"},
       error("unsupported sample format 96000 Hz, stereo"),
       96000,
       make_unsigned},
      {"SignedPcm8InMov", "a.mov", {"-c:a", "pcm_s8"}, error("unsupported sample format 44100 Hz, stereo")},
      {"WavWithNoSamples", "a.wav", NO_ARGS, error("no audio decoded from {path}"), 44100, nullptr,
       make_without_frames},
      {"FlacWithNoFrames", "a.flac", NO_ARGS, error("no audio decoded from {path}"), 44100, nullptr,
       make_without_frames},
      {"M4aWithoutAnyTrack", "a.m4a", NO_ARGS, error("no decodable audio track"), 44100, nullptr,
       make_without_frames},
      {"FlacWithRateZero", "a.flac", NO_ARGS, error("unknown sample rate"), 44100, nullptr,
       make_flac_with_rate_zero},
      // FFmpeg's WAVE reader itself refuses a rate of 0.
      {"WavWithRateZero", "a.wav", {"-c:a", "pcm_s16le"}, error(UNRECOGNIZED), 44100, zero_wav_rate},
      {"WavDeclaring1Hz", "a.wav", NO_ARGS, error("unknown sample rate"), 44100, nullptr,
       make_wav_declaring_1_hz},
      // The container's marker is searched for behind whatever comes first.
      {"WavBehindZeros", "a.wav", NO_ARGS, frames(SOURCE_FRAMES), 44100, zeros(7)},
      {"WavBehindJunk", "a.wav", NO_ARGS, frames(SOURCE_FRAMES), 44100, junk(100)},
      {"FlacBehindJunk", "a.flac", NO_ARGS, frames(SOURCE_FRAMES), 44100, junk(100)},
      {"OggBehindJunk", "a.ogg", {"-c:a", "libvorbis"}, frames(SOURCE_FRAMES), 44100, junk(100)},
      {"AdtsBehindJunk", "a.aac", {"-c:a", "aac"}, frames(ADTS_FRAMES), 44100, junk(100)},
      {"M4aBehindJunk", "a.m4a", ALAC_M4A, frames(SOURCE_FRAMES), 44100, junk(100)},
      {"Mp3BehindJunkKeepsItsGaplessLength", "a.mp3", MP3_UNTAGGED, frames(SOURCE_FRAMES), 44100, junk(100)},
      {"Mp3BehindZerosKeepsItsGaplessLength", "a.mp3", MP3_UNTAGGED, frames(SOURCE_FRAMES), 44100,
       zeros(100000)},
      {"Id3v2TagThenPaddingThenWav", "a.wav", NO_ARGS, frames(SOURCE_FRAMES), 44100,
       in_turn({zeros(500), tag(1000)})},
      {"Id3v2TagThenPaddingThenFlac", "a.flac", NO_ARGS, frames(SOURCE_FRAMES), 44100,
       in_turn({zeros(500), tag(1000)})},
      {"Id3v2TagThenPaddingThenMp3", "a.mp3", MP3_UNTAGGED, frames(SOURCE_FRAMES), 44100,
       in_turn({zeros(500), tag(1000)})},
      {"MarkerOnTheWindowsLastByte", "a.wav", NO_ARGS, frames(SOURCE_FRAMES), 44100, zeros(WINDOW - 1)},
      {"MarkerJustBeyondTheWindow", "a.wav", NO_ARGS, error(UNRECOGNIZED), 44100, zeros(WINDOW)},
      // The window is counted afresh behind each tag.
      {"WindowCountedAfreshBehindATag", "a.wav", NO_ARGS, frames(SOURCE_FRAMES), 44100,
       in_turn({zeros(WINDOW - 1000), tag(1000), junk(WINDOW - 1000)})},
      {"WindowBehindATagStillEnds", "a.wav", NO_ARGS, error(UNRECOGNIZED), 44100,
       in_turn({zeros(WINDOW), tag(1000), junk(100)})},
      {"SingleMp3Frame", "a.mp3", NO_ARGS, frames(1152), 44100, nullptr, make_single_mp3_frame},
      // FFmpeg's Ogg reader gives up at the end of the file before it finds an audio page.
      {"OggVorbisWithHeaderPagesOnly", "a.ogg", NO_ARGS, error("no audio decoded from {path}"), 44100,
       nullptr, make_vorbis_without_frames},
      {"OggFlacWithHeaderPagesOnly", "a.oga", NO_ARGS, error("no audio decoded from {path}"), 44100, nullptr,
       make_flac_without_frames},
  };
  return cases;
}

// The parameter is an index into decode_cases().
class DecodeFile : public testing::TestWithParam<size_t> {};

TEST_P(DecodeFile, GivesTheExpectedOutcome) {
  const DecodeCase& c = decode_cases()[GetParam()];
  TempDir dir;
  const std::filesystem::path path = make_fixture(dir, c);
  // An empty path means that encoding failed, a missing file that `make` or `patch` did. Both are
  // checked before decoding, so a broken fixture is not taken for an error of the decoder.
  ASSERT_FALSE(path.empty()) << "fixture not made";
  ASSERT_TRUE(std::filesystem::exists(path)) << "fixture not made";
  const auto result = decode_audio(path);
  if (c.expected.error.empty()) {
    // ASSERT stops here on failure, before value() is used below. The streamed message is
    // evaluated only when the assertion fails, so error() is not asked of a good result.
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result.value().left.size(), c.expected.frames);
    EXPECT_EQ(result.value().right.size(), c.expected.frames);
  } else {
    ASSERT_FALSE(result.ok()) << "decoded " << result.value().frames() << " frames";
    // The whole text is compared, with the fixture's temporary path filled in, so a changed
    // wording fails too.
    EXPECT_EQ(result.error().text(), replace_path(c.expected.error, path));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeFile, testing::Range<size_t>(0, decode_cases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           // Names each test after its row, so a failure shows the case and not
                           // just an index.
                           return decode_cases()[info.param].name;
                         });

TEST(DecodeErrors, MissingFileNamesThePathAndKeepsTheSystemError) {
  TempDir dir;
  const auto path = dir / "missing.wav";
  const auto result = decode_audio(path);
  ASSERT_FALSE(result.ok());
  // The outer text says what was being done, and the system's reason is kept apart as the cause.
  // Error 2 is ENOENT.
  EXPECT_EQ(result.error().text(), "opening " + path.string());
  ASSERT_TRUE(result.error().cause);
  EXPECT_EQ(result.error().cause->text(), "No such file or directory (os error 2)");
}

// On Linux a read-only open() of a folder succeeds, so a successful open alone does not show that
// there is a file to read. The expected text is the same as for a missing file.
TEST(DecodeErrors, AFolderIsNotOpened) {
  TempDir dir;
  const auto result = decode_audio(dir.path());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "opening " + dir.path().string());
}

TEST(DecodeErrors, APathWithANulByteNeverOpensTheFileBeforeIt) {
  TempDir dir;
  const auto existing = fx::make_audio(dir / "song.wav", {"-c:a", "pcm_s16le"});
  // Passed on as a C string, this path would end at the NUL and name the existing song.wav, which
  // decodes well. Only a refusal shows that the full path was looked at.
  const std::filesystem::path cut(existing.string() + std::string(1, '\0') + ".txt");
  const auto result = decode_audio(cut);
  ASSERT_FALSE(result.ok());
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(result.error().text().rfind("opening ", 0), 0u);
  ASSERT_TRUE(result.error().cause);
  // Error 22 is EINVAL.
  EXPECT_EQ(result.error().cause->text(), "Invalid argument (os error 22)");
}

// Opening a named pipe must not wait for a writer: a pipe cannot be searched for its container.
TEST(DecodeErrors, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const auto path = dir / "pipe.wav";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Decoding runs on its own thread so that the test can give up waiting. The lambda uses `path`
  // by reference, which is fine because `decoding` is declared later and so destroyed first.
  auto decoding = std::async(std::launch::async, [&] { return decode_audio(path); });
  if (decoding.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // The destructor of a future from std::async waits for its thread. Without a writer to release
    // the open, the return in FAIL would hang instead of reporting.
    const int writer = ::open(path.c_str(), O_WRONLY);  // lets the blocked open return
    if (writer >= 0) ::close(writer);
    FAIL() << "decoding waited for a writer";
  }
  const auto result = decoding.get();
  ASSERT_FALSE(result.ok());
  // The error is the one for an unknown format, not "opening ...": the pipe does open, and is
  // refused afterwards.
  EXPECT_EQ(result.error().text(), UNRECOGNIZED);
}

// The outer text is the same for each unknown format, so the cause is where the library's own
// reason can be read.
TEST(DecodeErrors, UnrecognizedFormatKeepsFFmpegsErrorAsCause) {
  TempDir dir;
  const auto path = fx::make_audio(dir / "a.mkv", {"-c:a", "pcm_s16le"});
  const auto result = decode_audio(path);
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(result.error().cause);
  EXPECT_NE(result.error().cause->text().find("ffmpeg error"), std::string::npos);
}

// The samples as stored, read back raw by the ffmpeg CLI, against what the conversion table makes of them.
using Expected = float (*)(const uint8_t*);

// The bytes are copied because a sample inside the raw buffer need not be aligned for T. They are
// taken in the byte order of the host, which has to be little-endian to match the "le" formats of
// the table.
template <class T>
T load(const uint8_t* b) {
  T v;
  std::memcpy(&v, b, sizeof v);
  return v;
}
// The three bytes go into the top of a 32-bit word, and the shift back down extends the sign: FF
// FF FF becomes 0xFFFFFF00 and then -1.
int32_t signed24(const uint8_t* b) {
  return static_cast<int32_t>(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24) >> 8;
}
// The same with the byte order turned round: b[0] is the most significant byte.
int32_t signed24be(const uint8_t* b) {
  return static_cast<int32_t>(uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24) >> 8;
}
// Unsigned 8-bit samples are centred on 128: 0 gives -1.0, 128 gives 0 and 255 gives 0.9921875.
float from_u8(const uint8_t* b) { return float(int(b[0]) - 128) * 0.0078125f; }
// Dividing by 32767 maps the largest sample to exactly 1.0, while -32768 comes out slightly below
// -1.0. The 24-bit conversions follow the same pattern.
float from_s16(const uint8_t* b) { return float(load<int16_t>(b)) / 32767.0f; }
float from_s24(const uint8_t* b) { return float(signed24(b)) / 8388607.0f; }
float from_s24be(const uint8_t* b) { return float(signed24be(b)) / 8388607.0f; }
// Here the scale is 2^31, not the largest value. A float cannot hold 2147483647, so that sample is
// rounded to 2^31 and gives exactly 1.0.
float from_s32(const uint8_t* b) { return float(load<int32_t>(b)) * (1.0f / 2147483648.0f); }
float from_f32(const uint8_t* b) { return load<float>(b); }
float from_f64(const uint8_t* b) { return static_cast<float>(load<double>(b)); }
// 24-bit FLAC comes out of the decoder as v << 8 in 32-bit words.
float from_s24_in_s32(const uint8_t* b) { return float(load<int32_t>(b) >> 8) / 8388607.0f; }

struct SampleCase {
  std::string name;
  std::string file;
  std::vector<std::string> encode;
  std::string raw_format;  // -f of the raw extraction
  bool copy;               // extract the stored bytes (-c:a copy) rather than decode them
  // Gets the address of one sample in the raw file and returns the float that decode_audio must
  // produce for it.
  Expected expected;
  // The size in the raw file, which can differ from the source: 24-bit FLAC is extracted as 4-byte
  // words.
  size_t bytes_per_sample;
};

const std::vector<SampleCase>& sample_cases() {
  // Rows that copy compare with the bytes stored in the container. A-law, mu-law and FLAC do not
  // store plain samples, so there ffmpeg decodes first and its integers are the reference.
  static const std::vector<SampleCase> cases = {
      {"U8", "a.wav", {"-c:a", "pcm_u8"}, "u8", true, from_u8, 1},
      {"S16", "a.wav", {"-c:a", "pcm_s16le"}, "s16le", true, from_s16, 2},
      {"S24", "a.wav", {"-c:a", "pcm_s24le"}, "s24le", true, from_s24, 3},
      {"S24BigEndianInMov", "a.mov", {"-c:a", "pcm_s24be"}, "s24be", true, from_s24be, 3},
      {"S32", "a.wav", {"-c:a", "pcm_s32le"}, "s32le", true, from_s32, 4},
      {"F32", "a.wav", {"-c:a", "pcm_f32le"}, "f32le", true, from_f32, 4},
      {"F64", "a.wav", {"-c:a", "pcm_f64le"}, "f64le", true, from_f64, 8},
      {"ALawExpanded", "a.wav", {"-c:a", "pcm_alaw"}, "s16le", false, from_s16, 2},
      {"MuLawExpanded", "a.wav", {"-c:a", "pcm_mulaw"}, "s16le", false, from_s16, 2},
      {"Flac16", "a.flac", {"-sample_fmt", "s16"}, "s16le", false, from_s16, 2},
      {"Flac24", "a.flac", {"-sample_fmt", "s32"}, "s32le", false, from_s24_in_s32, 4},
  };
  return cases;
}

class DecodeSamples : public testing::TestWithParam<size_t> {};

TEST_P(DecodeSamples, FollowTheConversionTable) {
  const SampleCase& c = sample_cases()[GetParam()];
  TempDir dir;
  // The rate is 44100 Hz, the rate the decoder puts out, so no resampling blurs the values and
  // they can be compared exactly.
  const auto path = fx::make_audio(dir / c.file, c.encode, fx::STEREO_TONES, 44100, 5000);
  ASSERT_FALSE(path.empty());
  std::vector<std::string> extract = {"-i", path.string()};
  if (c.copy) extract.insert(extract.end(), {"-c:a", "copy"});
  // These formats write bare samples without a header, so offset 0 of the file is the first left
  // sample.
  extract.insert(extract.end(), {"-f", c.raw_format, (dir / "raw").string()});
  ASSERT_TRUE(fx::run_ffmpeg(extract));
  const std::vector<uint8_t> raw = fx::read_bytes(dir / "raw");

  const auto result = decode_audio(path);
  ASSERT_TRUE(result.ok()) << result.error().text();
  const StereoBuffer& signal = result.value();
  // Checks the length before the loop indexes `raw`. For S24 it must be 5000 * 2 * 3 = 30000
  // bytes.
  ASSERT_EQ(signal.frames() * 2 * c.bytes_per_sample, raw.size());
  for (size_t i = 0; i < signal.frames(); ++i) {
    // The raw samples are interleaved: the left one of frame i is sample 2i, the right one 2i + 1.
    // ASSERT stops at the first difference, so one fault does not print thousands of lines.
    ASSERT_EQ(signal.left[i], c.expected(&raw[(2 * i) * c.bytes_per_sample])) << "left " << i;
    ASSERT_EQ(signal.right[i], c.expected(&raw[(2 * i + 1) * c.bytes_per_sample])) << "right " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeSamples, testing::Range<size_t>(0, sample_cases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return sample_cases()[info.param].name;
                         });

// Sums in double so that many small squares do not get lost in rounding. The input must not be
// empty, as the mean would be 0 / 0. A sine of amplitude A gives A / sqrt(2).
double rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += double(v) * v;
  return std::sqrt(sum / x.size());
}

// The parameter holds the file name first and then the encoder arguments, which may be none.
class SurroundChannels : public testing::TestWithParam<std::vector<std::string>> {};

// Channels 0 and 1 (front left 0.1, front right 0.2) are used, the rest ignored.
TEST_P(SurroundChannels, UseTheFirstTwo) {
  TempDir dir;
  const auto& encode = GetParam();
  std::vector<std::string> args(encode.begin() + 1, encode.end());
  // 44100 frames are one second, which holds 440 whole periods of the tone, so the level is not
  // skewed by a partial period.
  const auto path = fx::make_audio(dir / encode[0], args, fx::SURROUND_TONES, 44100, 44100, "5.1");
  ASSERT_FALSE(path.empty());
  const auto result = decode_audio(path);
  ASSERT_TRUE(result.ok()) << result.error().text();
  // The levels expected are about 0.0707 and 0.1414. The next channel would give 0.2121, so a
  // tolerance of 0.005 allows for lossy codecs but still tells the channels apart, and a mix of
  // the other channels into these two would show.
  EXPECT_NEAR(rms(result.value().left), 0.1 / std::sqrt(2.0), 0.005);
  EXPECT_NEAR(rms(result.value().right), 0.2 / std::sqrt(2.0), 0.005);
}

// AAC and Vorbis store 5.1 channels in another order than FFmpeg does, so these rows show that
// "the first two" refers to the decoder's output order.
INSTANTIATE_TEST_SUITE_P(Containers, SurroundChannels,
                         testing::Values(std::vector<std::string>{"a.wav"},
                                         std::vector<std::string>{"a.flac"},
                                         std::vector<std::string>{"a.m4a", "-c:a", "aac"},
                                         std::vector<std::string>{"a.ogg", "-c:a", "libvorbis"}));

class MonoChannels : public testing::TestWithParam<std::string> {};

TEST_P(MonoChannels, AreDuplicated) {
  TempDir dir;
  const auto path = fx::make_audio(dir / GetParam(), {}, fx::MONO_TONE, 48000, 20000);
  ASSERT_FALSE(path.empty());
  const auto result = decode_audio(path);
  ASSERT_TRUE(result.ok()) << result.error().text();
  // An amplitude of 0.5 gives about 0.354. This check keeps two silent channels from passing the
  // comparison below.
  EXPECT_GT(rms(result.value().left), 0.3);
  // The source is at 48000 Hz, so the two sides must be equal to the bit even after resampling.
  EXPECT_EQ(result.value().left, result.value().right);
}

INSTANTIATE_TEST_SUITE_P(Containers, MonoChannels, testing::Values("a.wav", "a.mp3"));

// A 48 kHz float file goes through the converter: a 1 kHz tone comes out as the same tone at 44.1 kHz,
// leading by (48000 / 44100 - 127 / 128) * 44100 / 48000 = 0.0884 frames.
TEST(DecodeConversion, KeepsATonesTimingAtTheNewRate) {
  TempDir dir;
  const auto path =
      fx::make_audio(dir / "a.wav", {"-c:a", "pcm_f32le"}, "sin(2*PI*1000*t)|sin(2*PI*1000*t)", 48000, 48000);
  const auto result = decode_audio(path);
  ASSERT_TRUE(result.ok()) << result.error().text();
  const StereoBuffer& signal = result.value();
  ASSERT_EQ(signal.frames(), resampled_length(48000, 48000));
  // Given in output frames: at output frame j the expected sine is taken at j + lead.
  const double lead = (48000.0 / 44100.0 - 127.0 / 128.0) * 44100.0 / 48000.0;
  double worst = 0.0;
  // Leaves out both ends of the signal of about one second, where the converter has no tone on one
  // side to work with.
  for (size_t j = 200; j < 44000; ++j)
    worst = std::max(worst,
                     std::abs(signal.left[j] - std::sin(2 * std::numbers::pi * 1000 * (j + lead) / 44100)));
  EXPECT_LT(worst, 1e-5);
  // Both inputs are the same tone, so any difference would come from treating the channels
  // differently.
  EXPECT_EQ(signal.left, signal.right);
}

// Chained Ogg streams whose second link would need a new decoder: decoding ends with the first link.
struct ChainCase {
  std::string name;
  std::string file;
  std::vector<std::string> encode;
  std::string expressions;
  uint32_t rate;
  // GoogleTest finds this function by argument-dependent lookup and prints the name; otherwise it
  // would dump the raw bytes of the struct.
  friend void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }
};

class ChainedOgg : public testing::TestWithParam<ChainCase> {};

TEST_P(ChainedOgg, EndsWithTheFirstLink) {
  const ChainCase& c = GetParam();
  TempDir dir;
  const auto first = fx::make_audio(dir / "a.ogg", {"-c:a", "libvorbis"});
  // This link also has 100000 frames, so if it were decoded as well the result would be clearly
  // longer than SOURCE_FRAMES.
  const auto second = fx::make_audio(dir / c.file, c.encode, c.expressions, c.rate);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  std::vector<uint8_t> chained = fx::read_bytes(first);
  const std::vector<uint8_t> tail = fx::read_bytes(second);
  // Ogg allows logical streams to follow each other in one file, so joining the bytes is enough to
  // make a chained stream.
  chained.insert(chained.end(), tail.begin(), tail.end());
  fx::write_bytes(dir / "chained.ogg", chained);
  const auto result = decode_audio(dir / "chained.ogg");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result.value().frames(), SOURCE_FRAMES);
}

// The first row keeps the codec but changes rate and channel count; the second keeps those and
// changes the codec.
INSTANTIATE_TEST_SUITE_P(
    SecondLinks, ChainedOgg,
    testing::Values(ChainCase{"VorbisAt48kMono", "b.ogg", {"-c:a", "libvorbis"}, fx::MONO_TONE, 48000},
                    ChainCase{"Flac", "b.oga", {"-c:a", "flac"}, fx::STEREO_TONES, 44100}),
    [](const testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

// Declared rates outside 1000 .. 1 000 000 Hz are refused as a missing rate, before any conversion.
class DeclaredRate : public testing::TestWithParam<uint32_t> {};

TEST_P(DeclaredRate, IsRefusedOutsideTheUsableRange) {
  constexpr uint64_t FRAMES = 2000;
  const uint32_t rate = GetParam();
  TempDir dir;
  const auto path = fx::make_audio(dir / "a.wav", {"-c:a", "pcm_s16le"}, fx::STEREO_TONES, 44100, FRAMES);
  ASSERT_FALSE(path.empty());
  // Only the header is changed. The 2000 stored frames stay the same, and their duration then
  // follows from the declared rate: two seconds at 1000 Hz, two milliseconds at 1000000 Hz.
  fx::set_wav_rate(path, rate);
  const auto result = decode_audio(path);
  // Both limits belong to the usable range.
  if (rate >= 1000 && rate <= 1000000) {
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result.value().frames(), resampled_length(FRAMES, rate));
  } else {
    ASSERT_FALSE(result.ok()) << "decoded " << result.value().frames() << " frames";
    EXPECT_EQ(result.error().text(), "unknown sample rate");
    // No cause is attached, unlike the errors that pass on a reason from the system or from
    // FFmpeg.
    EXPECT_FALSE(result.error().cause);
  }
}

// 999, 1000, 1000000 and 1000001 lie on either side of the two limits. 2147483647 is the largest
// value a signed 32-bit rate can hold.
INSTANTIATE_TEST_SUITE_P(Rates, DeclaredRate,
                         testing::Values(1u, 10u, 999u, 1000u, 1000000u, 1000001u, 2147483647u));

}  // namespace
