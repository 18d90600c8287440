// Audio fixtures for the tests, made with the ffmpeg CLI from generated signals, and the byte surgery
// that turns them into the damaged or unusual files some cases need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace audio_fixtures {

// Stereo test signal: 440 Hz at half scale on the left, 660 Hz at quarter scale on the right.
inline const std::string STEREO_TONES = "0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t)";
inline const std::string MONO_TONE = "0.5*sin(2*PI*440*t)";
// Six channels with amplitudes 0.1 .. 0.6 in FFmpeg's 5.1 order (FL FR FC LFE BL BR).
inline const std::string SURROUND_TONES =
    "0.1*sin(2*PI*440*t)|0.2*sin(2*PI*440*t)|0.3*sin(2*PI*440*t)|0.4*sin(2*PI*440*t)|"
    "0.5*sin(2*PI*440*t)|0.6*sin(2*PI*440*t)";

// Runs `ffmpeg -nostdin -v error -y ARGS...`; true when it exits with 0.
bool run_ffmpeg(const std::vector<std::string>& args);

// Encodes `frames` frames of the signal `expressions` (an aevalsrc expression, channels separated by '|')
// at `rate` into `path` with the encoder arguments `encode`. Empty path on failure.
std::filesystem::path make_audio(const std::filesystem::path& path, const std::vector<std::string>& encode,
                                 const std::string& expressions = STEREO_TONES, uint32_t rate = 44100,
                                 uint64_t frames = 100000, const std::string& layout = "");

std::vector<uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Keeps the 4 header bytes of the MPEG-1 layer III frame in the middle of the file and fills the rest
// of it with 0xFF. False when no frame was found.
bool corrupt_middle_mp3_frame(const std::filesystem::path& path);
// Puts an ID3v2.4 tag with `body_bytes` bytes of padding in front of the file.
void prepend_id3v2_tag(const std::filesystem::path& path, uint32_t body_bytes);
// Puts `bytes` in front of the file.
void prepend_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// `count` pseudo-random bytes, the same for the same seed.
std::vector<uint8_t> random_bytes(size_t count, uint32_t seed = 12345);
// Cuts an MPEG-1 layer III file after its first frame. False when no frame was found.
bool keep_first_mp3_frame(const std::filesystem::path& path);
// Clears the "signed" flag of a MOV 'lpcm' sample entry, so that its 16-bit samples read as unsigned.
bool make_lpcm_unsigned(const std::filesystem::path& path);
// Sets the sample rate in a FLAC STREAMINFO block to 0; in a WAVE fmt chunk to `rate` (with the byte
// rate to match).
void zero_flac_rate(const std::filesystem::path& path);
void set_wav_rate(const std::filesystem::path& path, uint32_t rate);
// An MPEG-1 layer I stream of 300 silent frames (128 kbit/s, 44.1 kHz).
void write_layer1_stream(const std::filesystem::path& path);

}  // namespace audio_fixtures
