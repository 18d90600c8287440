// An audio file opened for reading and handed to FFmpeg as a custom stream. The stream starts after any
// ID3v2 tags at the front of the file, so that the format probe looks only at the bytes behind them and
// its 1 MiB window counts from there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "error.h"
#include "ffmpeg_support.h"

// Read-ahead buffer of the stream.
inline constexpr int MEDIA_BUFFER_BYTES = 64 * 1024;

class MediaInput {
 public:
  // Opens the file; fails with the operating system's error text (a folder gives EISDIR).
  static EngineResult<std::unique_ptr<MediaInput>> open(const std::filesystem::path& path);
  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  // Moves the stream's start past every ID3v2 tag at the front; fails only on a read error.
  EngineResult<void> skip_id3v2_tags();
  // Whether the stream (after the tags) begins with these bytes.
  bool starts_with(std::string_view magic) const;
  // The stream for FFmpeg, reading from the start set by skip_id3v2_tags; owned by this object.
  EngineResult<AVIOContext*> io();

 private:
  explicit MediaInput(int fd, int64_t size);
  static int read_packet(void* opaque, uint8_t* buffer, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);

  int fd_;
  int64_t size_;  // -1 when the file has no size (not a regular file)
  int64_t start_ = 0;
  IoContextPtr io_;
};
