/*
 * Carries one job from decoding to its closing events. The steps hand back a single outcome, which
 * is a file list, a cancel mark or an error text, and run_job turns it into exactly one result
 * record. Memory shortage can arrive as an engine error or as a thrown bad_alloc, and both end in
 * the same text. Large buffers belong to the inner steps, so they are gone before the result is
 * emitted.
 */
#include "stems_job.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <system_error>
#include <variant>

#include "audio.h"
#include "os_error.h"
#include "path_encoding.h"
#include "separate.h"
#include "stems_events.h"
#include "text.h"
#include "wav.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kVocals = "vocals";

// A type of its own keeps a cancel distinct from an error text and from an empty file list.
struct Cancelled {};
using JobOutcome = std::variant<std::vector<StemFile>, Cancelled, std::string>;

Result<std::filesystem::path, std::string> make_job_folder(const framework::AppHandle& app, uint64_t id) {
  auto data_dir = app.app_local_data_dir();
  if (!data_dir) return fail(std::string(framework::kUnknownPath));
  // Job 7 writes to output/job-7 under the app's local data directory. A folder that already
  // exists is not an error.
  auto folder = *data_dir / "output" / ("job-" + std::to_string(id));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(os_error_text(error));
  return folder;
}

Result<StemFile, std::string> write_stem_file(const std::filesystem::path& folder, std::string_view name,
                                              const StereoBuffer& audio) {
  auto path = folder / (std::string(name) + ".wav");
  if (auto written = write_wav(path, audio); !written) return fail(written.error().text());
  return StemFile{std::string(name), path_to_page_text(path)};
}

// Writes each stem in table order, then the instrumental when there is a vocals stem.
Result<std::vector<StemFile>, std::string> write_stems(const std::filesystem::path& folder,
                                                       const std::vector<Stem>& stems) {
  std::vector<StemFile> files;
  for (const auto& stem : stems) {
    auto file = write_stem_file(folder, stem.name, stem.audio);
    // The first failed write turns the whole job into an error; stems written before it stay on
    // disk but are not listed.
    if (!file) return fail(std::move(file).error());
    files.push_back(std::move(file).value());
  }
  // Checked here because instrumental_mix returns an empty buffer without vocals, and that would
  // be written out as a file.
  const bool has_vocals = std::any_of(stems.begin(), stems.end(), [](const Stem& s) { return s.name == kVocals; });
  if (has_vocals) {
    auto file = write_stem_file(folder, "instrumental", instrumental_mix(stems));
    if (!file) return fail(std::move(file).error());
    files.push_back(std::move(file).value());
  }
  return files;
}

// The one text of a job that ran out of memory, whichever step's allocation failed.
std::string out_of_memory_text(const Job& job) {
  return "not enough memory to separate " + path_text(job.input);
}

// What the job reports for an engine error: its outermost message, or for want of memory the one text.
std::string job_error_text(const EngineError& error, const Job& job) {
  return error.is_out_of_memory() ? out_of_memory_text(job) : error.text();
}

// Decodes the input and separates it; the decoded audio is released on return.
Result<SeparationOutcome, std::string> decode_and_separate(framework::AppHandle& app, const CancelTarget& cancel_target,
                                                           const SeparationEngine& engine, const Job& job) {
  auto audio = decode_audio(job.input);
  if (!audio) return fail(job_error_text(audio.error(), job));
  // The clock starts now, so the first progress event waits for the full interval unless the work
  // finishes sooner. The callback below refers to this local, so it must not be called after
  // separate returns.
  ProgressReporter reporter{&app, Clock::now(), cancel_target, job.id};
  return separate(engine, audio.value(),
                  [&](uint64_t done, uint64_t total) { return report_progress(reporter, done, total); });
}

// Steps from decoding to the written files. The stems are released on return.
JobOutcome separate_and_write(framework::AppHandle& app, const CancelTarget& cancel_target,
                              const SeparationEngine& engine, const Job& job) {
  auto separated = decode_and_separate(app, cancel_target, engine, job);
  // This error comes from decoding, or from separate failing outright; a failure carried inside
  // the outcome is handled next.
  if (!separated) return std::move(separated).error();
  const SeparationOutcome& outcome = separated.value();
  // Tested before the cancel flag, so an outcome with both set is reported as a failure.
  if (outcome.error) return job_error_text(*outcome.error, job);
  if (outcome.cancelled) {
    uint64_t expected = job.id;
    // Clears the target only while it still names this job. For job 5, a target of 5 becomes 0; if
    // it has meanwhile been set to 6, the exchange fails and the request for job 6 survives.
    cancel_target->compare_exchange_strong(expected, 0);
    return Cancelled{};
  }

  auto folder = make_job_folder(app, job.id);
  if (!folder) return std::move(folder).error();
  auto files = write_stems(folder.value(), outcome.stems);
  if (!files) return std::move(files).error();
  return std::move(files).value();
}

// The job's steps as one outcome. An allocation that fails anywhere in them (the instrumental, the list
// of files) fails the job alone: everything it held is released on the way out and the worker goes on.
JobOutcome run_job_steps(framework::AppHandle& app, const CancelTarget& cancel_target, const SeparationEngine& engine,
                         const Job& job) {
  try {
    return separate_and_write(app, cancel_target, engine, job);
  } catch (const std::bad_alloc&) {
    return out_of_memory_text(job);
  }
}

double milliseconds_since(Clock::time_point start) {
  const auto elapsed = std::max(Clock::now() - start, Clock::duration::zero());
  // The duration counts seconds as a double, so 1.5 s gives 1500.0.
  return std::chrono::duration<double>(elapsed).count() * 1000.0;
}

void record_separate_run(const framework::AppHandle& app, double milliseconds) {
  // Without a registered AppState the measurement is dropped and the job is unaffected.
  if (auto state = app.try_state<AppState>()) record_value(state->telemetry_tx, "separate_run", milliseconds);
}

}  // namespace

StereoBuffer instrumental_mix(const std::vector<Stem>& stems) {
  auto vocals = std::find_if(stems.begin(), stems.end(), [](const Stem& s) { return s.name == kVocals; });
  if (vocals == stems.end()) return {};
  // The left channel of the vocals sets the length of both output channels.
  const size_t length = vocals->audio.left.size();
  StereoBuffer mix{std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)};
  for (auto stem = stems.begin(); stem != stems.end(); ++stem) {
    // Compares positions, not names, so a second stem called "vocals" would still be added to the
    // mix.
    if (stem == vocals) continue;
    // A shorter stem adds nothing past its end and a longer one is cut. With 4 vocal samples and a
    // stem of 3, the fourth output sample gets nothing from that stem.
    const size_t left = std::min(length, stem->audio.left.size());
    for (size_t i = 0; i < left; ++i) mix.left[i] += stem->audio.left[i];
    const size_t right = std::min(length, stem->audio.right.size());
    for (size_t i = 0; i < right; ++i) mix.right[i] += stem->audio.right[i];
  }
  return mix;
}

void run_job(framework::AppHandle& app, const SharedStatus& status, const CancelTarget& cancel_target,
             const SeparationEngine& engine, const Job& job) {
  emit_start(app, job.id);
  emit_status(app, status, "working");
  const auto start = Clock::now();

  JobOutcome outcome = run_job_steps(app, cancel_target, engine, job);
  JobResult result;
  if (auto* files = std::get_if<std::vector<StemFile>>(&outcome)) {
    // Only successful runs are measured, and the time covers decoding, separation and writing.
    record_separate_run(app, milliseconds_since(start));
    result = JobResult::success(job.id, std::move(*files));
  } else if (std::holds_alternative<Cancelled>(outcome)) {
    result = JobResult::stopped(job.id);
  } else {
    result = JobResult::failure(job.id, std::move(std::get<std::string>(outcome)));
  }
  emit_result(app, result);
  // Sent after every outcome: a failed job is reported in its result, while the engine stays
  // loaded for the next one.
  emit_status(app, status, "ready");
}
