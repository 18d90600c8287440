// Separates a signal with one model, or with a bag of four copies of it, and prints where the time goes:
// inside the runtime's Run calls, and everything else `separate` does, as a ratio to one memcpy pass over
// the accumulator bytes measured in the same run. Also prints the model time per segment, peak resident
// memory against what the separation must hold, the number of threads, and a digest of the stems so that
// two builds can be checked for bit-identical output.
//
//   separation_bench [--bag] [model.onnx] [seconds]
//
// With --bag the model file is loaded four times, as the engine loads a bag of four.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "process_stats.h"
#include "separate.h"

namespace {

using process_stats::peak_resident_bytes;
using process_stats::resident_bytes;
using process_stats::thread_count;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// FNV-1a over the bytes of every stem, in stem order, left channel before right.
uint64_t stems_digest(const std::vector<Stem>& stems) {
  uint64_t hash = 0xcbf29ce484222325ull;
  auto add = [&hash](const std::vector<float>& samples) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    for (size_t i = 0; i < samples.size() * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  };
  for (const auto& stem : stems) {
    add(stem.audio.left);
    add(stem.audio.right);
  }
  return hash;
}

// One memcpy pass over `bytes`, into memory touched before (pure bandwidth) and into freshly
// allocated memory, as a plain copy of the accumulators would be.
struct MemcpyTimes {
  double warm;
  double fresh;
};

MemcpyTimes time_memcpy_pass(size_t bytes) {
  std::vector<char> source(bytes, 1), target(bytes, 0);
  MemcpyTimes times{1e9, 1e9};
  for (int repeat = 0; repeat < 3; ++repeat) {
    auto start = Clock::now();
    std::memcpy(target.data(), source.data(), bytes);
    times.warm = std::min(times.warm, seconds_since(start));
    start = Clock::now();
    std::vector<char> copy(source);
    times.fresh = std::min(times.fresh, seconds_since(start));
    source[repeat] = copy[bytes - 1 - repeat] + target[repeat];
  }
  return times;
}

struct Options {
  bool bag = false;
  std::string model = std::string(REZAZ_FIXTURE_MODELS_DIR) + "/stems4.onnx";
  double duration = 300.0;
};

Options parse_options(int argc, char** argv) {
  Options options;
  int position = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--bag") {
      options.bag = true;
    } else if (position++ == 0) {
      options.model = argument;
    } else {
      options.duration = std::stod(std::string(argument));
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const size_t frames = static_cast<size_t>(options.duration * TARGET_RATE);
  const std::vector<std::filesystem::path> paths(options.bag ? 4 : 1, options.model);

  const int threads_at_start = thread_count();
  const auto load_start = Clock::now();
  auto loaded = load_engine(paths, false);
  const double load_time = seconds_since(load_start);
  if (!loaded) {
    std::fprintf(stderr, "loading %s: %s\n", options.model.c_str(), loaded.error().text().c_str());
    return 1;
  }
  const SeparationEngine& engine = loaded.value();
  const int threads_loaded = thread_count();
  const size_t stems = engine.stem_count();
  const size_t segments = (frames + HOP_SAMPLES - 1) / HOP_SAMPLES;
  const size_t runs = segments * engine.sessions.size();

  StereoBuffer signal;
  std::mt19937 generator(1);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  signal.left.resize(frames);
  signal.right.resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    signal.left[i] = uniform(generator);
    signal.right[i] = uniform(generator);
  }
  separate(engine, StereoBuffer{std::vector<float>(1000), std::vector<float>(1000)},
           [](uint64_t, uint64_t) { return true; });  // warm the runtime up
  const size_t resident_before = resident_bytes();

  const auto start = Clock::now();
  SeparationTimings timings;
  SeparationOutcome outcome = separate(engine, signal, [](uint64_t, uint64_t) { return true; }, &timings);
  const double total = seconds_since(start);
  const size_t peak = peak_resident_bytes();
  const int threads_after = thread_count();
  if (outcome.error) {
    std::fprintf(stderr, "separate: %s\n", outcome.error->text().c_str());
    return 1;
  }
  const uint64_t digest = stems_digest(outcome.stems);
  outcome.stems.clear();
  outcome.stems.shrink_to_fit();

  const double run_time = std::chrono::duration<double>(timings.in_runs).count();
  const size_t accumulator_bytes = stems * 2 * frames * sizeof(float);
  const MemcpyTimes memcpy_time = time_memcpy_pass(accumulator_bytes);
  const double overhead = std::max(0.0, total - run_time);
  const size_t working_bytes = accumulator_bytes + frames * sizeof(float) + 5 * SEGMENT_SAMPLES * sizeof(float);

  std::printf("model: %s%s\n", options.model.c_str(), options.bag ? " (bag of four copies)" : "");
  std::printf("signal: %.0f s (%zu frames), %zu stems, %zu sessions, %zu segments, %zu runs\n", options.duration,
              frames, stems, engine.sessions.size(), segments, runs);
  std::printf("loading:                   %8.3f s\n", load_time);
  std::printf("separate total:            %8.3f s\n", total);
  std::printf("inside Run calls:          %8.3f s\n", run_time);
  std::printf("per segment, all sessions: %8.3f s (inside Run calls)\n", run_time / segments);
  std::printf("everything else:           %8.3f s\n", overhead);
  std::printf("memcpy of %6.1f MB, fresh: %7.3f s (into newly allocated memory, as a copy would be)\n",
              accumulator_bytes / 1e6, memcpy_time.fresh);
  std::printf("memcpy of %6.1f MB, warm:  %7.3f s (into memory touched before)\n", accumulator_bytes / 1e6,
              memcpy_time.warm);
  std::printf("overhead / fresh memcpy:   %8.2f   (goal <= 2)\n", overhead / memcpy_time.fresh);
  std::printf("overhead / warm memcpy:    %8.2f\n", overhead / memcpy_time.warm);
  std::printf("working storage:           %8.1f MB (accumulators, weights, window, segment, input copy)\n",
              working_bytes / 1e6);
  std::printf("peak resident:             %8.1f MB (the whole process: weights, arena, working storage)\n",
              peak / 1e6);
  std::printf("peak resident - before:    %8.1f MB\n", (double(peak) - double(resident_before)) / 1e6);
  std::printf("excess over working store: %8.1f MB (%.1f %%; the runtime's own output and arena included)\n",
              (double(peak) - double(resident_before) - double(working_bytes)) / 1e6,
              100.0 * (double(peak) - double(resident_before) - double(working_bytes)) / double(working_bytes));
  std::printf("threads:                   %8d at start, %d loaded, %d after the separation\n", threads_at_start,
              threads_loaded, threads_after);
  std::printf("stems digest:              %016llx\n", static_cast<unsigned long long>(digest));
  return 0;
}
