#include "media_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os_error.h"

namespace {

constexpr size_t ID3V2_HEADER_BYTES = 10;
constexpr uint8_t ID3V2_FOOTER_FLAG = 0x10;

// Total length of the ID3v2 tag whose 10-byte header this is (header, body, footer), or 0 when the bytes
// are not a tag header.
int64_t id3v2_tag_length(const uint8_t* header) {
  if (std::memcmp(header, "ID3", 3) != 0) return 0;
  if (header[3] == 0xFF || header[4] == 0xFF) return 0;
  for (int i = 6; i < 10; ++i)
    if (header[i] & 0x80) return 0;  // the size is four 7-bit bytes
  const int64_t body = (int64_t{header[6]} << 21) | (int64_t{header[7]} << 14) | (int64_t{header[8]} << 7) |
                       int64_t{header[9]};
  const int64_t footer = (header[5] & ID3V2_FOOTER_FLAG) ? int64_t{ID3V2_HEADER_BYTES} : 0;
  return int64_t{ID3V2_HEADER_BYTES} + body + footer;
}

EngineError os_failure(int code) { return EngineError::msg(os_error_text(code)); }

// Reads up to `count` bytes at `offset`; the count read, or -errno.
ssize_t read_at(int fd, void* buffer, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, count - done, offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

EngineResult<std::unique_ptr<MediaInput>> MediaInput::open(const std::filesystem::path& path) {
  // The system reads a path only up to a NUL byte; such a path would name another file.
  if (path.native().find('\0') != std::string::npos) return fail(os_failure(EINVAL));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_failure(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return fail(os_failure(code));
  }
  const int64_t size = S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
  return std::unique_ptr<MediaInput>(new MediaInput(fd, size));
}

MediaInput::MediaInput(int fd, int64_t size) : fd_(fd), size_(size) {}

MediaInput::~MediaInput() {
  io_.reset();
  ::close(fd_);
}

EngineResult<void> MediaInput::skip_id3v2_tags() {
  int64_t offset = 0;
  while (true) {
    uint8_t header[ID3V2_HEADER_BYTES];
    const ssize_t got = read_at(fd_, header, sizeof header, offset);
    if (got < 0) return fail(os_failure(static_cast<int>(-got)));
    if (got < static_cast<ssize_t>(sizeof header)) break;
    const int64_t length = id3v2_tag_length(header);
    if (length == 0) break;
    offset += length;
  }
  start_ = offset;
  return {};
}

bool MediaInput::starts_with(std::string_view magic) const {
  std::string bytes(magic.size(), '\0');
  const ssize_t got = read_at(fd_, bytes.data(), bytes.size(), start_);
  return got == static_cast<ssize_t>(magic.size()) && bytes == magic;
}

EngineResult<AVIOContext*> MediaInput::io() {
  if (io_) return io_.get();
  if (::lseek(fd_, start_, SEEK_SET) < 0) return fail(os_failure(errno));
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

int MediaInput::read_packet(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<MediaInput*>(opaque);
  while (true) {
    const ssize_t got = ::read(self->fd_, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t MediaInput::seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<MediaInput*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return self->size_ < 0 ? AVERROR(ENOSYS) : self->size_ - self->start_;
  off_t target;
  switch (whence) {
    case SEEK_SET:
      target = ::lseek(self->fd_, self->start_ + offset, SEEK_SET);
      break;
    case SEEK_CUR:
    case SEEK_END:
      target = ::lseek(self->fd_, offset, whence);
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(errno);
  if (target < self->start_) {
    ::lseek(self->fd_, self->start_, SEEK_SET);
    return AVERROR(EINVAL);
  }
  return target - self->start_;
}
