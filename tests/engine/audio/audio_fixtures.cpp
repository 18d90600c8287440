/*
 * Encodes generated signals by running the ffmpeg program as a child process, and rewrites the
 * bytes of finished files to damage them or make them unusual. make_audio turns its parameters
 * into arguments for run_ffmpeg and reports failure as an empty path. The patching functions work
 * on a file that already exists: they read all of it into memory, change, cut or join the bytes,
 * and write the whole file back. No state is kept between calls, so patches can be stacked on one
 * path, each seeing the result of the one before.
 */
#include "audio_fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

// POSIX leaves it to the program to declare this variable. It is handed to the child so that
// ffmpeg runs with the environment of the test.
extern char** environ;

namespace audio_fixtures {

bool run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside `all`, so they are taken only once that vector is
  // complete; a later insertion could move the strings.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's standard output is dropped. Its standard error is inherited, so ffmpeg's
  // messages appear in the test output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself. When it is not zero there is no child to wait
  // for.
  if (spawned != 0) return false;
  int status = 0;
  // A signal can interrupt the wait before the child ends, so EINTR means try again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child ended by a signal has no exit status and counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::filesystem::path make_audio(const std::filesystem::path& path, const std::vector<std::string>& encode,
                                 const std::string& expressions, uint32_t rate, uint64_t frames,
                                 const std::string& layout) {
  // For the mono tone at 48000 Hz this gives "aevalsrc=0.5*sin(2*PI*440*t):s=48000"; a layout
  // adds, for example, ":c=5.1".
  std::string source = "aevalsrc=" + expressions + ":s=" + std::to_string(rate);
  if (!layout.empty()) source += ":c=" + layout;
  // The source has no end of its own, so atrim sets the length, exact to the sample. The encoder
  // arguments follow the input because ffmpeg applies options to the next file named, here the
  // output.
  std::vector<std::string> args = {"-f",   "lavfi", "-i",
                                   source, "-af",   "atrim=end_sample=" + std::to_string(frames)};
  args.insert(args.end(), encode.begin(), encode.end());
  args.push_back(path.string());
  return run_ffmpeg(args) ? path : std::filesystem::path();
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Length of the MPEG-1 layer III frame whose header starts at `at`, or 0.
size_t layer3_frame_length(const std::vector<uint8_t>& bytes, size_t at) {
  // The zeros mark table entries without a usable bitrate or rate; the function then reports no
  // frame.
  static const int kbits[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int rates[4] = {44100, 48000, 32000, 0};
  // The bounds check comes first so that all four header bytes can be read. The mask ignores the
  // lowest bit, which tells whether a checksum follows, so FA and FB both match.
  if (at + 4 > bytes.size() || bytes[at] != 0xFF || (bytes[at + 1] & 0xFE) != 0xFA) return 0;
  const int bitrate = kbits[bytes[at + 2] >> 4] * 1000;
  const int rate = rates[(bytes[at + 2] >> 2) & 3];
  if (bitrate == 0 || rate == 0) return 0;
  // At 128 kbit/s and 44100 Hz, 144 * 128000 / 44100 rounds down to 417 bytes; the padding bit
  // makes it 418.
  return static_cast<size_t>(144 * bitrate / rate + ((bytes[at + 2] >> 1) & 1));
}

size_t find_bytes(const std::vector<uint8_t>& bytes, const char* text) {
  const size_t length = std::strlen(text);
  const auto found = std::search(bytes.begin(), bytes.end(), text, text + length);
  return found == bytes.end() ? std::string::npos : static_cast<size_t>(found - bytes.begin());
}

}  // namespace

bool corrupt_middle_mp3_frame(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = read_bytes(path);
  std::vector<size_t> frames;
  size_t at = 0;
  while (at < bytes.size() && layer3_frame_length(bytes, at) == 0) ++at;
  // Each length leads to the next header. The walk ends at the first place without one, including
  // the end of the file, where the length is 0. A frame cut off by the end is not counted.
  while (const size_t length = layer3_frame_length(bytes, at)) {
    if (at + length > bytes.size()) break;
    frames.push_back(at);
    at += length;
  }
  // With three frames or more, the middle one is neither the first nor the last; for three it is
  // index 1.
  if (frames.size() < 3) return false;
  const size_t middle = frames[frames.size() / 2];
  const size_t length = layer3_frame_length(bytes, middle);
  // The header survives, so a reader can still work out the frame's length and find the next one.
  std::fill(bytes.begin() + static_cast<long>(middle + 4), bytes.begin() + static_cast<long>(middle + length),
            0xFF);
  write_bytes(path, bytes);
  return true;
}

bool keep_first_mp3_frame(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = read_bytes(path);
  size_t at = 0;
  while (at < bytes.size() && layer3_frame_length(bytes, at) == 0) ++at;
  const size_t length = layer3_frame_length(bytes, at);
  if (length == 0 || at + length > bytes.size()) return false;
  // Whatever stood before the first frame, such as a tag, is dropped too.
  write_bytes(path, std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                         bytes.begin() + static_cast<long>(at + length)));
  return true;
}

void prepend_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> joined = bytes;
  const std::vector<uint8_t> file = read_bytes(path);
  joined.insert(joined.end(), file.begin(), file.end());
  write_bytes(path, joined);
}

std::vector<uint8_t> random_bytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  // Unsigned arithmetic wraps modulo 2^32. The top byte is taken because the low bits of such a
  // generator repeat after short periods.
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return bytes;
}

void prepend_id3v2_tag(const std::filesystem::path& path, uint32_t body_bytes) {
  // The tag stores its size in four bytes of seven bits each, without these ten header bytes, so
  // `body_bytes` must be below 2^28. For 1100000 the four bytes are 0, 67, 17 and 96.
  std::vector<uint8_t> tagged = {'I',
                                 'D',
                                 '3',
                                 4,
                                 0,
                                 0,
                                 static_cast<uint8_t>((body_bytes >> 21) & 0x7F),
                                 static_cast<uint8_t>((body_bytes >> 14) & 0x7F),
                                 static_cast<uint8_t>((body_bytes >> 7) & 0x7F),
                                 static_cast<uint8_t>(body_bytes & 0x7F)};
  tagged.resize(tagged.size() + body_bytes, 0);  // padding
  prepend_bytes(path, tagged);
}

bool make_lpcm_unsigned(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = read_bytes(path);
  const size_t entry = find_bytes(bytes, "lpcm");
  if (entry == std::string::npos || entry + 60 > bytes.size()) return false;
  // The v2 sound description's format flags: a big-endian word 56 bytes into the entry; bit 2 = signed.
  bytes[entry + 59] &= static_cast<uint8_t>(~0x04);
  write_bytes(path, bytes);
  return true;
}

void zero_flac_rate(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = read_bytes(path);
  // "fLaC", a 4-byte block header, then STREAMINFO: the 20-bit rate starts 10 bytes in.
  bytes[18] = 0;
  bytes[19] = 0;
  bytes[20] &= 0x0F;
  write_bytes(path, bytes);
}

void set_wav_rate(const std::filesystem::path& path, uint32_t rate) {
  std::vector<uint8_t> bytes = read_bytes(path);
  const size_t format = find_bytes(bytes, "fmt ");
  // Counted from the "f" of the tag, the rate is at 12, the byte rate at 16 and the block
  // alignment at 20, all little-endian. For 16-bit stereo the alignment is 4, so 44100 Hz gives a
  // byte rate of 176400.
  const uint32_t block_align = uint32_t{bytes[format + 20]} | uint32_t{bytes[format + 21]} << 8;
  const uint32_t byte_rate = rate * block_align;
  for (int i = 0; i < 4; ++i) {
    bytes[format + 12 + i] = static_cast<uint8_t>(rate >> (8 * i));
    bytes[format + 16 + i] = static_cast<uint8_t>(byte_rate >> (8 * i));
  }
  write_bytes(path, bytes);
}

void write_layer1_stream(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  for (int frame = 0; frame < 300; ++frame) {
    const uint8_t header[4] = {0xFF, 0xFF, 0x40, 0x00};
    bytes.insert(bytes.end(), header, header + 4);
    bytes.insert(bytes.end(), 132, 0);
  }
  write_bytes(path, bytes);
}

}  // namespace audio_fixtures
