// Audio files for the worker tests: inputs made with the ffmpeg command-line tool, and a reader for the
// 16-bit WAV files the worker writes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_harness.h"

namespace app_testing {

// A 16-bit stereo 44.1 kHz WAV file of `seconds` with a sine of `amplitude` on each channel (440 Hz
// left, 220 Hz right). False when ffmpeg fails.
inline bool make_input_wav(const std::filesystem::path& path, double seconds, double amplitude) {
  std::filesystem::create_directories(path.parent_path());
  const std::string a = std::to_string(amplitude);
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=" + a + "*sin(2*PI*440*t)|" + a +
                              "*sin(2*PI*220*t):s=44100:d=" + std::to_string(seconds) + "' -c:a pcm_s16le '" +
                              path.native() + "'";
  return std::system(command.c_str()) == 0;
}

struct WavContent {
  uint16_t format = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::vector<int16_t> samples;  // interleaved

  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Reads a PCM WAV file chunk by chunk; nothing when it is not one.
inline std::optional<WavContent> read_wav(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  WavContent wav;
  bool have_data = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = u32(at + 4);
    if (at + 8 + size > bytes.size()) return std::nullopt;
    if (id == "fmt ") {
      wav.format = u16(at + 8);
      wav.channels = u16(at + 10);
      wav.rate = u32(at + 12);
      wav.bits = u16(at + 22);
    } else if (id == "data") {
      wav.samples.resize(size / 2);
      std::memcpy(wav.samples.data(), bytes.data() + at + 8, wav.samples.size() * 2);
      have_data = true;
    }
    at += 8 + size + (size & 1);
  }
  if (!have_data) return std::nullopt;
  return wav;
}

}  // namespace app_testing
