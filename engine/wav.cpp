#include "wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "text.h"

namespace {

constexpr size_t WAV_HEADER_BYTES = 44;
constexpr size_t WAV_BUFFER_BYTES = 8192;
constexpr uint32_t WAV_CHANNELS = 2;
constexpr uint32_t WAV_BYTES_PER_FRAME = 4;
constexpr uint32_t WAV_BITS_PER_SAMPLE = 16;
constexpr off_t RIFF_SIZE_OFFSET = 4;
constexpr off_t DATA_SIZE_OFFSET = 40;

void put_u16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::array<uint8_t, WAV_HEADER_BYTES> wav_header() {
  std::array<uint8_t, WAV_HEADER_BYTES> header{};
  uint8_t* h = header.data();
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, 0);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, WAV_CHANNELS);
  put_u32(h + 24, TARGET_RATE);
  put_u32(h + 28, TARGET_RATE * WAV_BYTES_PER_FRAME);
  put_u16(h + 32, WAV_BYTES_PER_FRAME);
  put_u16(h + 34, WAV_BITS_PER_SAMPLE);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, 0);
  return header;
}

// What a write of a run of bytes achieved: how many reached the file, and the errno value that stopped
// it (0 when all of them were written).
struct Written {
  size_t bytes;
  int error;
};

// Writes `count` bytes at the current position, stopping at the first failure.
Written write_all(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t written = ::write(fd, bytes + done, count - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Written{done, errno};
    }
    done += static_cast<size_t>(written);
  }
  return Written{done, 0};
}

int write_u32_at(int fd, off_t offset, uint32_t value) {
  uint8_t bytes[4];
  put_u32(bytes, value);
  if (::lseek(fd, offset, SEEK_SET) < 0) return errno;
  return write_all(fd, bytes, sizeof bytes).error;
}

// Clamp, scale by 32767 in float, round halves away from zero, NaN to 0. The product is a float of at
// most 32767, so adding one half in double is exact and truncation then rounds as required.
// Written without branches so that the conversion loop vectorises.
inline int16_t to_sample(float x) {
  const bool number = x == x;
  const float clamped = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
  const float scaled = (number ? clamped : 0.0f) * 32767.0f;
  return static_cast<int16_t>(
      static_cast<int32_t>(static_cast<double>(scaled) + (scaled < 0.0f ? -0.5 : 0.5)));
}

// One WAV file being written: the file, its 8192-byte buffer and the count of data bytes that reached
// the file. A writer that is dropped before `finish` still sets the size fields to what it wrote,
// ignoring errors.
class WavWriter {
 public:
  explicit WavWriter(int fd) : fd_(fd) {}
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() {
    if (!finished_) (void)finish();
    ::close(fd_);
  }

  // Converts and appends frames, left sample then right sample, straight into the buffer.
  int put_frames(const float* left, const float* right, size_t count) {
    while (count > 0) {
      const size_t room = (WAV_BUFFER_BYTES - used_) / WAV_BYTES_PER_FRAME;
      const size_t take = count < room ? count : room;
      uint8_t* out = buffer_.data() + used_;
      for (size_t i = 0; i < take; ++i) {
        const auto l = static_cast<uint16_t>(to_sample(left[i]));
        const auto r = static_cast<uint16_t>(to_sample(right[i]));
        // Little-endian 16-bit samples, left then right: one 32-bit word per frame.
        const uint32_t frame = uint32_t{l} | uint32_t{r} << 16;
        const uint8_t bytes[4] = {static_cast<uint8_t>(frame), static_cast<uint8_t>(frame >> 8),
                                  static_cast<uint8_t>(frame >> 16), static_cast<uint8_t>(frame >> 24)};
        std::memcpy(out + 4 * i, bytes, 4);
      }
      used_ += take * WAV_BYTES_PER_FRAME;
      left += take;
      right += take;
      count -= take;
      if (used_ == WAV_BUFFER_BYTES) {
        if (const int error = flush()) return error;
      }
    }
    return 0;
  }

  // Flushes the buffer and sets both size fields, also when the flush failed: the header then describes
  // the data the file holds. The first error is returned.
  int finish() {
    finished_ = true;
    const int flushed = flush();
    const int sized = write_sizes();
    return flushed ? flushed : sized;
  }

 private:
  int flush() {
    const Written written = write_all(fd_, buffer_.data(), used_);
    data_bytes_ += static_cast<uint32_t>(written.bytes);
    used_ = 0;
    return written.error;
  }

  int write_sizes() {
    if (const int error = write_u32_at(fd_, RIFF_SIZE_OFFSET, 36 + data_bytes_)) return error;
    return write_u32_at(fd_, DATA_SIZE_OFFSET, data_bytes_);
  }

  int fd_;
  std::array<uint8_t, WAV_BUFFER_BYTES> buffer_{};
  size_t used_ = 0;
  uint32_t data_bytes_ = 0;
  bool finished_ = false;
};

}  // namespace

int16_t wav_sample(float x) { return to_sample(x); }

EngineResult<void> write_wav(const std::filesystem::path& path, const StereoBuffer& signal) {
  const size_t frames = signal.left.size();
  if (signal.right.size() != frames) {
    return fail(EngineError::msg("cannot write " + path_text(path) + ": the channels differ in length (" +
                                 std::to_string(frames) + " and " + std::to_string(signal.right.size()) +
                                 " frames)"));
  }
  if (frames > WAV_MAX_FRAMES) {
    return fail(EngineError::msg("cannot write " + path_text(path) + ": " + std::to_string(frames) +
                                 " frames do not fit in a WAV file (at most " +
                                 std::to_string(WAV_MAX_FRAMES) + ")"));
  }

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(EngineError::wrap("creating " + path_text(path), os_failure(errno)));
  WavWriter writer(fd);

  const auto header = wav_header();
  // The header goes straight to the file so that a failure to write it reads as a creation failure.
  if (const int error = write_all(fd, header.data(), header.size()).error)
    return fail(EngineError::wrap("creating " + path_text(path), os_failure(error)));

  if (const int error = writer.put_frames(signal.left.data(), signal.right.data(), frames))
    return fail(os_failure(error));
  if (const int error = writer.finish()) return fail(os_failure(error));
  return {};
}
