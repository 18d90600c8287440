#include "container_probe.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ffmpeg_support.h"

namespace {

constexpr size_t ID3V2_HEADER_BYTES = 10;
constexpr uint8_t ID3V2_FOOTER_FLAG = 0x10;
// The longest fixed marker: "RIFF", its size, "WAVE".
constexpr size_t MARKER_BYTES = 12;
// The most bytes of a frame header looked at: ADTS's fixed and variable headers.
constexpr size_t FRAME_HEADER_BYTES = 7;
// A run of this many frames, each where the one before it ends, marks an MPEG audio or ADTS stream; a
// shorter run counts only where the search starts, and only when it ends exactly where the file does or
// at an ID3v1 tag.
constexpr int MARKER_FRAMES = 3;

// ISO base media boxes that begin a file: "ftyp" anywhere, the others only where the search starts
// (they are common words; QuickTime files may begin with any of them instead of "ftyp").
constexpr std::string_view ISO_FILE_TYPE_BOX = "ftyp";
constexpr std::array<std::string_view, 12> ISO_LEADING_BOXES = {
    "moov", "mdat", "free", "skip", "wide", "ediw", "pnot", "udta", "junk", "pict", "uuid", "prfl"};

uint32_t be32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | uint32_t{at[3]};
}

bool has_text(std::span<const uint8_t> bytes, size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// Reads the file in large blocks and hands out the bytes at any offset; the file is read about once
// however the search moves back and forth.
class ProbeBytes {
 public:
  ProbeBytes(int fd, int64_t size) : fd_(fd), end_(size) {}

  // Up to `count` bytes at `offset`: fewer only where the file ends.
  EngineResult<std::span<const uint8_t>> at(int64_t offset, size_t count) {
    if (end_ >= 0 && offset >= end_) return std::span<const uint8_t>();
    if (offset < base_ || offset + static_cast<int64_t>(count) > base_ + static_cast<int64_t>(data_.size())) {
      if (!at_end_of_data(offset)) {
        if (auto filled = fill(std::max<int64_t>(0, offset - KEEP_BEHIND_BYTES)); !filled)
          return fail(std::move(filled).error());
      }
    }
    if (offset < base_ || offset >= base_ + static_cast<int64_t>(data_.size()))
      return std::span<const uint8_t>();
    const auto from = static_cast<size_t>(offset - base_);
    return std::span<const uint8_t>(data_).subspan(from, std::min(count, data_.size() - from));
  }

 private:
  static constexpr size_t BLOCK_BYTES = 256 * 1024;
  // Bytes kept before a requested offset, so that looking ahead along a run of frames and coming back
  // does not read the same block again.
  static constexpr int64_t KEEP_BEHIND_BYTES = 64 * 1024;

  // Whether the buffer already holds everything from `offset` to the end of the file.
  bool at_end_of_data(int64_t offset) const {
    return end_ >= 0 && offset >= base_ && base_ + static_cast<int64_t>(data_.size()) >= end_;
  }

  EngineResult<void> fill(int64_t base) {
    data_.resize(BLOCK_BYTES);
    size_t done = 0;
    while (done < BLOCK_BYTES) {
      const ssize_t got =
          ::pread(fd_, data_.data() + done, BLOCK_BYTES - done, base + static_cast<int64_t>(done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(os_failure(errno));
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    data_.resize(done);
    base_ = base;
    if (done < BLOCK_BYTES) end_ = base + static_cast<int64_t>(done);
    return {};
  }

  int fd_;
  int64_t end_;  // -1 until known
  int64_t base_ = 0;
  std::vector<uint8_t> data_;
};

// Total length of the ID3v2 tag whose header starts `bytes` (header, body, footer), or 0.
int64_t id3v2_tag_length(std::span<const uint8_t> bytes) {
  if (bytes.size() < ID3V2_HEADER_BYTES || !has_text(bytes, 0, "ID3")) return 0;
  if (bytes[3] == 0xFF || bytes[4] == 0xFF) return 0;
  for (size_t i = 6; i < 10; ++i)
    if (bytes[i] & 0x80) return 0;  // the size is four 7-bit bytes
  const int64_t body =
      (int64_t{bytes[6]} << 21) | (int64_t{bytes[7]} << 14) | (int64_t{bytes[8]} << 7) | int64_t{bytes[9]};
  const int64_t footer = (bytes[5] & ID3V2_FOOTER_FLAG) ? int64_t{ID3V2_HEADER_BYTES} : 0;
  return int64_t{ID3V2_HEADER_BYTES} + body + footer;
}

// One frame header of an MPEG audio or ADTS stream: the bits every frame of the stream shares, and the
// frame's length in bytes.
struct FrameHeader {
  uint32_t kind;
  int64_t length;
};
using FrameParser = std::optional<FrameHeader> (*)(std::span<const uint8_t>);

// MPEG-1, -2 and -2.5 audio, layers I to III; free-format frames (no bit rate) are not recognised.
std::optional<FrameHeader> mpeg_audio_frame(std::span<const uint8_t> h) {
  if (h.size() < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (h[1] >> 3) & 3;      // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
  const int layer = 4 - ((h[1] >> 1) & 3);  // 4 is the reserved code 0
  const int bitrate_index = h[2] >> 4;
  const int rate_index = (h[2] >> 2) & 3;
  if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
    return std::nullopt;
  static constexpr int KBITS[2][3][15] = {
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // MPEG-2 and 2.5
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};
  static constexpr int RATES[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int64_t bitrate = int64_t{KBITS[mpeg1][layer - 1][bitrate_index]} * 1000;
  const int64_t rate = RATES[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int64_t padding = (h[2] >> 1) & 1;
  int64_t length = 0;
  if (layer == 1)
    length = (12 * bitrate / rate + padding) * 4;
  else if (layer == 3 && !mpeg1)
    length = 72 * bitrate / rate + padding;
  else
    length = 144 * bitrate / rate + padding;
  const uint32_t kind = uint32_t{h[1] & 0xFEu} << 8 | (h[2] & 0x0Cu);  // version, layer, sample rate
  return FrameHeader{kind, length};
}

// ADTS: a 12-bit sync word, layer 0, then the frame length in 13 bits, its 7 or 9 header bytes included.
std::optional<FrameHeader> adts_frame(std::span<const uint8_t> h) {
  if (h.size() < 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return std::nullopt;
  if (((h[2] >> 2) & 0x0F) >= 13) return std::nullopt;  // sampling frequency index
  const int64_t length = (int64_t{h[3] & 3u} << 11) | (int64_t{h[4]} << 3) | (h[5] >> 5);
  const int64_t header = (h[1] & 1) ? 7 : 9;  // protection absent: no CRC
  if (length < header) return std::nullopt;
  // MPEG version, profile, sampling frequency, channel configuration
  const uint32_t kind = uint32_t{h[1]} << 16 | uint32_t{h[2] & 0xFDu} << 8 | (h[3] & 0xC0u);
  return FrameHeader{kind, length};
}

// How many frames follow one another from `offset`, up to MARKER_FRAMES; 0 when a shorter run ends
// anywhere but exactly at the end of the file or at an ID3v1 tag.
EngineResult<int> frame_run(ProbeBytes& bytes, int64_t offset, FrameParser parse) {
  auto first = bytes.at(offset, FRAME_HEADER_BYTES);
  if (!first) return fail(std::move(first).error());
  const std::optional<FrameHeader> header = parse(first.value());
  if (!header) return 0;
  int frames = 1;
  for (int64_t next = offset + header->length; frames < MARKER_FRAMES; ++frames) {
    // The byte before the next frame too: whether there is one tells whether the file ends right there.
    auto following = bytes.at(next - 1, 1 + FRAME_HEADER_BYTES);
    if (!following) return fail(std::move(following).error());
    const std::span<const uint8_t> view = following.value();
    if (view.size() == 1 || has_text(view, 1, "TAG")) return frames;
    const std::optional<FrameHeader> then = parse(view.empty() ? view : view.subspan(1));
    if (!then || then->kind != header->kind) return 0;
    next += then->length;
  }
  return frames;
}

bool is_iso_box(std::span<const uint8_t> bytes, bool where_search_starts) {
  if (bytes.size() < 8) return false;
  const uint32_t size = be32(bytes.data());
  if (size != 0 && size != 1 && size < 8) return false;  // 0: to the end of the file, 1: a 64-bit size
  if (has_text(bytes, 4, ISO_FILE_TYPE_BOX)) return true;
  return where_search_starts && std::any_of(ISO_LEADING_BOXES.begin(), ISO_LEADING_BOXES.end(),
                                            [&](std::string_view box) { return has_text(bytes, 4, box); });
}

// The container whose marker starts `bytes` (MPEG audio and ADTS are tried by the caller).
std::optional<Container> fixed_marker(std::span<const uint8_t> bytes, bool where_search_starts) {
  if (has_text(bytes, 0, "RIFF") && has_text(bytes, 8, "WAVE")) return Container::RiffWave;
  if (has_text(bytes, 0, "fLaC")) return Container::Flac;
  if (has_text(bytes, 0, "OggS") && bytes.size() > 4 && bytes[4] == 0) return Container::Ogg;
  if (is_iso_box(bytes, where_search_starts)) return Container::IsoMedia;
  return std::nullopt;
}

}  // namespace

const char* reader_name(Container container) {
  switch (container) {
    case Container::RiffWave:
      return "wav";
    case Container::Flac:
      return "flac";
    case Container::MpegAudio:
      return "mp3";
    case Container::Adts:
      return "aac";
    case Container::IsoMedia:
      return "mov";
    case Container::Ogg:
      return "ogg";
  }
  return "";
}

EngineResult<ContainerStart> find_container(int fd, int64_t size) {
  ProbeBytes bytes(fd, size);
  int64_t window_start = 0;
  for (int64_t at = 0; at < window_start + PROBE_WINDOW_BYTES; ++at) {
    auto head = bytes.at(at, MARKER_BYTES);
    if (!head) return fail(std::move(head).error());
    const std::span<const uint8_t> view = head.value();
    if (view.empty()) break;
    if (const int64_t tag = id3v2_tag_length(view)) {
      window_start = at + tag;
      at = window_start - 1;
      continue;
    }
    if (const auto container = fixed_marker(view, at == window_start))
      return ContainerStart{*container, at, false};
    if (view[0] != 0xFF) continue;
    for (const auto& [container, parse] :
         {std::pair{Container::MpegAudio, &mpeg_audio_frame}, std::pair{Container::Adts, &adts_frame}}) {
      auto frames = frame_run(bytes, at, parse);
      if (!frames) return fail(std::move(frames).error());
      // A run too short to tell a stream from chance bytes counts only where the search starts.
      const bool short_run = frames.value() < MARKER_FRAMES;
      if (frames.value() > 0 && (!short_run || at == window_start))
        return ContainerStart{container, at, container == Container::MpegAudio && short_run};
    }
  }
  return fail(ffmpeg_error(AVERROR_INVALIDDATA));
}
