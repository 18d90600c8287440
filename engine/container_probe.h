// Where in a file its audio container begins. The search looks at most 1 MiB of the file for a
// container's start-of-stream marker, byte by byte; an ID3v2 tag on the way is stepped over, and the
// 1 MiB is counted afresh behind it. So a stream behind a tag, behind padding or behind a few bytes of
// junk is found where it really starts.
#pragma once

#include <cstdint>

#include "error.h"

// How many bytes of the file, after the start or after the last ID3v2 tag, may hold the marker.
inline constexpr int64_t PROBE_WINDOW_BYTES = 1 << 20;

enum class Container { RiffWave, Flac, MpegAudio, Adts, IsoMedia, Ogg };

struct ContainerStart {
  Container container = Container::RiffWave;
  int64_t offset = 0;  // of the marker's first byte in the file
  // An MPEG audio stream of one or two frames. FFmpeg's reader accepts a first frame only when it sees
  // another frame header or 64 KiB of the stream behind it.
  bool short_mpeg_stream = false;
};

// FFmpeg's name of the reader for `container`.
const char* reader_name(Container container);

// Searches the file open at `fd` (`size` bytes, or -1 when unknown) from its first byte. Fails with the
// system's error text when the file cannot be read, and with FFmpeg's text for invalid data when no
// marker lies in the window.
EngineResult<ContainerStart> find_container(int fd, int64_t size);
