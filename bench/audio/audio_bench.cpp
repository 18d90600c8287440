// Decoding and conversion speed against references measured in the same run, on a 48 kHz stereo MP3 and
// FLAC made with the ffmpeg CLI:
//   - decode_audio (decode, convert, resample to 44.1 kHz) against `ffmpeg -i FILE -ar 44100 -f f32le -`
//     writing to /dev/null;
//   - our converter alone against libsoxr's very-high-quality mode on the same samples, both channels:
//     as decode_audio runs it (decoded blocks handed to a converter thread per channel while decoding
//     goes on) and as resample_to_44k runs it (one channel after the other on the calling thread).
// Ratios below 1 mean we are faster. Each figure is the best of a few runs.
//
//   audio_bench [seconds]     (default 300)
#include <fcntl.h>
#include <soxr.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio.h"
#include "decoded_signal.h"
#include "resample.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int RUNS = 3;
constexpr uint32_t SOURCE_RATE = 48000;
// Frames per decoded block, as the FLAC decoder delivers them.
constexpr size_t BLOCK_FRAMES = 4096;

double best_of(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Runs a command with its standard output sent to `output` (a file path); true on exit status 0.
bool run(std::vector<std::string> args, const std::string& output = "/dev/null") {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool make_fixture(const std::filesystem::path& path, int seconds, const std::vector<std::string>& encode) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (const int seed : {1, 2}) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "anoisesrc=color=pink:amplitude=0.5:sample_rate=" + std::to_string(SOURCE_RATE) +
                                 ":seed=" + std::to_string(seed) + ":duration=" + std::to_string(seconds)});
  }
  args.insert(args.end(), {"-filter_complex", "amerge=inputs=2"});
  args.insert(args.end(), encode.begin(), encode.end());
  args.push_back(path.string());
  return run(args);
}

// The file's samples at its own rate, as the ffmpeg CLI decodes them, split into two channels.
bool read_channels(const std::filesystem::path& file, const std::filesystem::path& raw,
                   std::vector<float>& left, std::vector<float>& right) {
  if (!run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "f32le", "-"}, raw.string()))
    return false;
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> interleaved(std::filesystem::file_size(raw) / sizeof(float));
  in.read(reinterpret_cast<char*>(interleaved.data()),
          static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
  left.resize(interleaved.size() / 2);
  right.resize(interleaved.size() / 2);
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = interleaved[2 * i];
    right[i] = interleaved[2 * i + 1];
  }
  return true;
}

size_t soxr_very_high_quality(const std::vector<float>& input, std::vector<float>& output) {
  output.resize(input.size() * 44100 / SOURCE_RATE + 4096);
  size_t used = 0, made = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_oneshot(SOURCE_RATE, 44100, 1, input.data(), input.size(), &used, output.data(), output.size(), &made,
               &io, &quality, &runtime);
  return made;
}

// The conversion as decode_audio runs it: the samples appended block by block to a DecodedSignal.
bool convert_as_decoding(const std::vector<float>& left, const std::vector<float>& right) {
  DecodedSignal signal(SOURCE_RATE, left.size());
  for (size_t at = 0; at < left.size(); at += BLOCK_FRAMES) {
    const size_t end = std::min(left.size(), at + BLOCK_FRAMES);
    StereoBuffer& staging = signal.staging();
    staging.left.insert(staging.left.end(), left.begin() + at, left.begin() + end);
    staging.right.insert(staging.right.end(), right.begin() + at, right.begin() + end);
    signal.block_added(false);
  }
  return signal.finish().ok();
}

void bench_file(const std::filesystem::path& dir, const char* label, const std::filesystem::path& file) {
  size_t frames = 0;
  bool ok = true;
  const double ours = best_of(RUNS, [&] {
    auto decoded = decode_audio(file);
    ok = ok && decoded.ok();
    if (decoded.ok()) frames = decoded.value().frames();
  });
  const double cli = best_of(RUNS, [&] {
    ok = ok &&
         run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-ar", "44100", "-f", "f32le", "-"});
  });
  if (!ok) {
    std::printf("%s: decoding failed\n", label);
    return;
  }
  std::printf("%-5s decode_audio %.3f s (%zu frames)   ffmpeg CLI %.3f s   ratio %.2f\n", label, ours, frames,
              cli, ours / cli);

  std::vector<float> left, right, out_left, out_right;
  if (!read_channels(file, dir / "raw.f32", left, right)) {
    std::printf("%s: raw extraction failed\n", label);
    return;
  }
  const double streamed = best_of(RUNS, [&] { ok = ok && convert_as_decoding(left, right); });
  const double whole = best_of(RUNS, [&] {
    auto l = resample_to_44k(left, SOURCE_RATE);
    auto r = resample_to_44k(right, SOURCE_RATE);
    ok = ok && l.ok() && r.ok();
  });
  const double soxr = best_of(RUNS, [&] {
    soxr_very_high_quality(left, out_left);
    soxr_very_high_quality(right, out_right);
  });
  if (!ok) {
    std::printf("%s: conversion failed\n", label);
    return;
  }
  std::printf(
      "%-5s resampler %zu frames: ours while decoding %.3f s, ours resample_to_44k %.3f s, soxr VHQ %.3f s   "
      "ratio %.2f (while decoding), %.2f (resample_to_44k)\n",
      label, left.size(), streamed, whole, soxr, streamed / soxr, whole / soxr);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
  char pattern[] = "/tmp/rezaz-audio-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::filesystem::path dir = pattern;
  const auto mp3 = dir / "long.mp3";
  const auto flac = dir / "long.flac";
  std::printf("making %d s of 48 kHz stereo pink noise as MP3 and FLAC...\n", seconds);
  if (!make_fixture(mp3, seconds, {"-c:a", "libmp3lame", "-b:a", "256k"}) ||
      !make_fixture(flac, seconds, {"-c:a", "flac", "-sample_fmt", "s16"})) {
    std::printf("could not make the fixtures with the ffmpeg CLI\n");
    std::filesystem::remove_all(dir);
    return 1;
  }
  bench_file(dir, "MP3", mp3);
  bench_file(dir, "FLAC", flac);
  std::filesystem::remove_all(dir);
  return 0;
}
