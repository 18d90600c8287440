/*
 * Opens a file and presents it to FFmpeg as a stream that begins at the container's first byte.
 * locate_container() sets start_ and padding_, on which the read and seek callbacks behind io()
 * base their offsets, so it belongs before any reading. Both callbacks share position_, which
 * counts from start_ and not from the beginning of the file.
 */
#include "media_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Enough for FFmpeg's MPEG audio reader to look 64 KiB past the first frame for a second header and to
// read that header's frame.
constexpr int64_t SHORT_MPEG_STREAM_PADDING = 64 * 1024 + 8 * 1024;

}  // namespace

EngineResult<std::unique_ptr<MediaInput>> MediaInput::open(const std::filesystem::path& path) {
  // The system reads a path only up to a NUL byte; such a path would name another file.
  if (path.native().find('\0') != std::string::npos) return fail(os_failure(EINVAL));
  // Without O_NONBLOCK, opening a FIFO that has no writer would block here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_failure(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // If fstat failed, info is still zeroed and not a directory, so errno is used. The code is
    // saved before close() can overwrite errno.
    const int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return fail(os_failure(code));
  }
  const int64_t size = S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
  return std::unique_ptr<MediaInput>(new MediaInput(fd, size));
}

MediaInput::MediaInput(int fd, int64_t size) : fd_(fd), file_size_(size) {}

MediaInput::~MediaInput() {
  // The context holds a pointer to this object and reads through fd_, so it goes first.
  io_.reset();
  ::close(fd_);
}

EngineResult<Container> MediaInput::locate_container() {
  auto found = find_container(fd_, file_size_);
  if (!found) return fail(std::move(found).error());
  start_ = found.value().offset;
  // Padding needs a known file size, since it is placed relative to the end of the data.
  padding_ = found.value().short_mpeg_stream && file_size_ >= 0 ? SHORT_MPEG_STREAM_PADDING : 0;
  position_ = 0;
  return found.value().container;
}

// The context is created once and stays owned by this object; later calls return the same pointer.
EngineResult<AVIOContext*> MediaInput::io() {
  if (io_) return io_.get();
  auto* buffer = static_cast<unsigned char*>(av_malloc(MEDIA_BUFFER_BYTES));
  if (!buffer) return fail(ffmpeg_error(AVERROR(ENOMEM)));
  AVIOContext* context = avio_alloc_context(buffer, MEDIA_BUFFER_BYTES, 0, this, &MediaInput::read_packet,
                                            nullptr, &MediaInput::seek);
  if (!context) {
    av_free(buffer);
    return fail(ffmpeg_error(AVERROR(ENOMEM)));
  }
  io_.reset(context);
  return context;
}

// Sets io_failed_ so that a real input error can be told from an ordinary end of stream.
int MediaInput::failure(int code) {
  io_failed_ = true;
  return AVERROR(code);
}

int MediaInput::read_packet(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<MediaInput*>(opaque);
  while (true) {
    const ssize_t got = ::pread(self->fd_, buffer, static_cast<size_t>(size), self->start_ + self->position_);
    if (got > 0) {
      self->position_ += got;
      return static_cast<int>(got);
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return self->failure(errno);
    break;
  }
  // The end of the file; the padding after it, if any.
  const int64_t data_end = self->file_size_ - self->start_;
  // Zeros are served only once position_ has reached the expected end; a file that ends earlier
  // than its recorded size gets none. With 1000 bytes, start_ 100 and padding 73728, they cover
  // positions 900 to 74627.
  if (self->padding_ == 0 || self->position_ < data_end) return AVERROR_EOF;
  const int64_t left = data_end + self->padding_ - self->position_;
  if (left <= 0) return AVERROR_EOF;
  const int count = static_cast<int>(std::min<int64_t>(size, left));
  std::memset(buffer, 0, static_cast<size_t>(count));
  self->position_ += count;
  return count;
}

int64_t MediaInput::seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<MediaInput*>(opaque);
  whence &= ~AVSEEK_FORCE;
  const int64_t stream_size = self->file_size_ < 0 ? -1 : self->file_size_ - self->start_ + self->padding_;
  // An unknown size is reported without failure(), so io_failed_ stays unset and reading can go
  // on.
  if (whence == AVSEEK_SIZE) return stream_size < 0 ? AVERROR(ENOSYS) : stream_size;
  int64_t target = 0;
  switch (whence) {
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      if (__builtin_add_overflow(self->position_, offset, &target)) return self->failure(EINVAL);
      break;
    case SEEK_END:
      if (stream_size < 0) return AVERROR(ENOSYS);
      if (__builtin_add_overflow(stream_size, offset, &target)) return self->failure(EINVAL);
      break;
    default:
      return self->failure(EINVAL);
  }
  // The file is read at start_ + target: keep that sum, and the padding after it, within 64 bits.
  if (target < 0 || target > std::numeric_limits<int64_t>::max() - self->start_ - SHORT_MPEG_STREAM_PADDING)
    return self->failure(EINVAL);
  self->position_ = target;
  return target;
}
