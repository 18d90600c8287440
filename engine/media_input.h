// An audio file opened for reading and handed to FFmpeg as a custom stream. The stream starts where the
// container's marker was found (behind any ID3v2 tags, padding or junk), so that FFmpeg's reader sees
// the container as if the file began there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "container_probe.h"
#include "error.h"
#include "ffmpeg_support.h"

// Read-ahead buffer of the stream.
inline constexpr int MEDIA_BUFFER_BYTES = 64 * 1024;

class MediaInput {
 public:
  // Opens the file without waiting for a writer (a named pipe never blocks); fails with the operating
  // system's error text (a folder gives EISDIR).
  static EngineResult<std::unique_ptr<MediaInput>> open(const std::filesystem::path& path);
  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  // Searches the file for its container and makes the stream start there.
  EngineResult<Container> locate_container();
  // The stream for FFmpeg, from the start set by locate_container; owned by this object.
  EngineResult<AVIOContext*> io();
  // Whether reading or seeking the file has failed; FFmpeg then reports the failure as its own error.
  bool io_failed() const { return io_failed_; }

 private:
  explicit MediaInput(int fd, int64_t size);
  static int read_packet(void* opaque, uint8_t* buffer, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);
  int failure(int code);

  int fd_;
  int64_t file_size_;  // -1 when the file has no size (not a regular file)
  int64_t start_ = 0;
  // Zero bytes shown after the end of the file (see ContainerStart::short_mpeg_stream); they decode to
  // nothing.
  int64_t padding_ = 0;
  int64_t position_ = 0;  // in the stream, which starts at start_
  bool io_failed_ = false;
  IoContextPtr io_;
};
