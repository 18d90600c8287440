// Jobs on the separation worker with the real engine on the generated fixture models and audio made by
// ffmpeg: the events of each outcome, the files, cancellation and telemetry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app_harness.h"
#include "audio.h"
#include "audio_files.h"
#include "fixture_models.h"
#include "os_error.h"
#include "path_encoding.h"
#include "stems_commands.h"
#include "stems_events.h"
#include "wav.h"
#include "worker_events.h"

namespace {

using namespace app_testing;
using nlohmann::json;
namespace fs = std::filesystem;

// A worker with a model loaded and one input file.
class JobTest : public ::testing::Test {
 protected:
  // The input is written before the worker starts, and the second status event is awaited before
  // the log is cleared, so a test sees only the events of its own jobs. Tests that count or
  // compare whole event lists depend on that. A failed assertion here leaves only this helper, not
  // the test.
  void start(const std::string& model = "stems4", double seconds = 1.0, double amplitude = 0.25) {
    ASSERT_TRUE(make_input_wav(input_, seconds, amplitude));
    app_.start_worker({fixture_model(model)}, false);
    ASSERT_TRUE(app_.handle().wait_for_event("rezaz:status", 2));
    app_.handle().clear_events();
  }

  // Queues the paths and waits until every one of them has its result and the worker is ready again.
  void run(std::vector<std::string> paths) {
    // Results already in the log are counted first, so a second run in the same test waits for its
    // own results and is not satisfied by earlier ones.
    const size_t before = app_.handle().events_named("rezaz:result").size();
    const auto outcome = app_.call("split_files", {{"paths", paths}});
    ASSERT_TRUE(outcome.ok) << outcome.body;
    wait_for_results(before + paths.size());
  }
  void wait_for_results(size_t count) {
    // A job's result comes before its closing status, so the count alone could let a test go on
    // while the ready event is still missing. The count is checked first, and with a count of at
    // least one this also keeps back() from being called on an empty log.
    ASSERT_TRUE(app_.handle().wait_for(
        [&](const auto& events) {
          size_t results = 0;
          for (const auto& event : events) results += event.name == "rezaz:result";
          return results >= count && events.back().name == "rezaz:status";
        },
        std::chrono::seconds(60)));
  }

  // The job's events without its progress events, which a test checks on their own.
  Events events_without_progress() {
    // Name and payload are kept as pairs, so a test can compare a whole sequence with the pairs
    // that start_event, cancelled_result and the others give.
    Events events;
    for (const auto& event : app_.handle().events())
      if (event.name != "rezaz:progress") events.emplace_back(event.name, event.payload);
    return events;
  }
  // Gives a JSON null when no result carries the id. Null equals no expected payload, so a missing
  // result fails the comparison.
  json result_of(uint64_t id) {
    for (const auto& event : app_.handle().events_named("rezaz:result"))
      if (event.json()["id"] == id) return event.json();
    return nullptr;
  }
  fs::path job_folder(uint64_t id) { return app_.output_dir() / ("job-" + std::to_string(id)); }
  // The names are sorted because a directory iterator gives no fixed order; expected lists must
  // therefore be alphabetical. A missing folder throws, which fails the test.
  std::vector<std::string> folder_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before input_, whose initialiser calls root() on it: members are built in
  // the order of declaration.
  AppHarness app_;
  const fs::path input_ = app_.root() / "input" / "song.wav";
};

// Every stem is its factor times the input, and the instrumental the clamped sum of the others.
void expect_scaled_stems(const WavContent& input, const std::vector<WavContent>& stems,
                         const std::vector<float>& factors, const WavContent& instrumental,
                         const std::vector<size_t>& instrumental_parts) {
  // Samples are compared as doubles in 16-bit units, so products and sums beyond the range can be
  // formed first and limited afterwards.
  auto clamp16 = [](double v) { return std::clamp(v, -32768.0, 32767.0); };
  for (size_t s = 0; s < stems.size(); ++s) {
    // The lengths must match before the loop indexes both vectors with the same i.
    ASSERT_EQ(stems[s].samples.size(), input.samples.size()) << s;
    double worst = 0;
    for (size_t i = 0; i < input.samples.size(); ++i)
      worst = std::max(worst, std::abs(stems[s].samples[i] - clamp16(factors[s] * input.samples[i])));
    // The allowance grows with the factor because any error in the input is multiplied along with
    // it: factor 1 may be off by 2 steps, factor 4 by 5.
    EXPECT_LE(worst, 1.0 + factors[s]) << "stem " << s;
  }
  ASSERT_EQ(instrumental.samples.size(), input.samples.size());
  double worst = 0;
  bool clamped = false;
  // The sum is taken from the stems as written, not from the input, so it already contains each
  // stem's rounding. At half a step each, five stems give 2.5, and the instrumental's own rounding
  // brings that to the 3 allowed below.
  for (size_t i = 0; i < input.samples.size(); ++i) {
    double sum = 0;
    for (size_t part : instrumental_parts) sum += stems[part].samples[i];
    // Remembers whether a sum left the 16-bit range at all. Without it, input that is too quiet
    // would let the test pass with no clamping ever tried.
    clamped = clamped || std::abs(sum) > 32768;
    worst = std::max(worst, std::abs(instrumental.samples[i] - clamp16(sum)));
  }
  EXPECT_LE(worst, 3.0);
  EXPECT_TRUE(clamped) << "the fixture should reach the clamp";
}

// Checks one successful job from all sides: order of events, result payload, files on disk, sample
// values and telemetry.
TEST_F(JobTest, FourStemJobWritesTheStemsAndTheInstrumental) {
  start("stems4");
  run({input_.native()});

  const Events events = events_without_progress();
  // Fatal, because the lines below index the four events directly.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], start_event(1));
  EXPECT_EQ(events[1], kWorking);
  EXPECT_EQ(events[2].first, "rezaz:result");
  EXPECT_EQ(events[3], kReady);
  // Read from the full log, since the filtered list has no progress events. Counted from the end,
  // the last is the ready status, the one before it the result, and the third from the end the
  // closing progress.
  const auto all = app_.handle().events();
  EXPECT_EQ(all[all.size() - 3].name, "rezaz:progress");  // the final one, just before the result
  const auto result = result_of(1);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["cancelled"], false);
  EXPECT_EQ(result["error"], nullptr);
  json expected_files = json::array();
  // The result lists the stems in this order with the instrumental last, whereas the folder
  // listing further down is alphabetical.
  for (const char* name : {"drums", "bass", "other", "vocals", "instrumental"})
    expected_files.push_back({{"name", name}, {"path", (job_folder(1) / (std::string(name) + ".wav")).native()}});
  EXPECT_EQ(result["rezaz"], expected_files);
  EXPECT_EQ(json::parse(app_.handle().events().back().payload)["state"], "ready");

  auto progress = app_.handle().events_named("rezaz:progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().json()["done"], progress.back().json()["total"]);

  EXPECT_EQ(folder_files(job_folder(1)),
            (std::vector<std::string>{"bass.wav", "drums.wav", "instrumental.wav", "other.wav", "vocals.wav"}));
  const auto input = read_wav(input_);
  ASSERT_TRUE(input);
  std::vector<WavContent> stems;
  for (const char* name : {"drums", "bass", "other", "vocals"}) {
    auto stem = read_wav(job_folder(1) / (std::string(name) + ".wav"));
    ASSERT_TRUE(stem) << name;
    EXPECT_EQ(stem->channels, 2);
    EXPECT_EQ(stem->rate, 44100u);
    EXPECT_EQ(stem->bits, 16);
    stems.push_back(std::move(*stem));
  }
  auto instrumental = read_wav(job_folder(1) / "instrumental.wav");
  ASSERT_TRUE(instrumental);
  // The indices 0, 1 and 2 are drums, bass and other; vocals at 3 stay out of the instrumental. At
  // amplitude 0.25 the factors 1 + 2 + 3 give 1.5 times full scale, which reaches the clamp.
  expect_scaled_stems(*input, stems, {1, 2, 3, 4}, *instrumental, {0, 1, 2});

  // A call with a single path tracks the run alone. The batch event appears only in the test that
  // queues two paths at once.
  auto tracked = app_.take_tracked_events();
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].e, "separate_run");
  ASSERT_TRUE(tracked[0].d.has_value());
  EXPECT_GT(*tracked[0].d, 0.0);
}

TEST_F(JobTest, SixStemJobWritesSixStemsThenTheInstrumental) {
  // The lower amplitude keeps the loudest stem in range, 6 x 0.1 = 0.6, while the instrumental
  // still clamps: 1 + 2 + 3 + 5 + 6 = 17, so 1.7 times full scale. At the default 0.25 the sixth
  // stem itself would reach 1.5.
  start("stems6", 1.0, 0.1);
  run({input_.native()});
  const auto result = result_of(1);
  ASSERT_EQ(result["ok"], true) << result.dump();
  std::vector<std::string> names;
  for (const auto& file : result["rezaz"]) names.push_back(file["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"drums", "bass", "other", "vocals", "guitar", "piano", "instrumental"}));

  const auto input = read_wav(input_);
  std::vector<WavContent> stems;
  for (const char* name : {"drums", "bass", "other", "vocals", "guitar", "piano"})
    stems.push_back(*read_wav(job_folder(1) / (std::string(name) + ".wav")));
  // Index 3 is skipped because vocals sit between other and guitar in the list, not at its end.
  expect_scaled_stems(*input, stems, {1, 2, 3, 4, 5, 6}, *read_wav(job_folder(1) / "instrumental.wav"),
                      {0, 1, 2, 4, 5});
}

TEST_F(JobTest, IdsGrowAcrossCallsAndEachJobHasItsFolder) {
  start();
  // The same path given twice makes two jobs with ids 1 and 2, and the next call goes on with 3.
  run({input_.native(), input_.native()});
  run({input_.native()});
  for (uint64_t id : {1u, 2u, 3u}) {
    EXPECT_EQ(result_of(id)["ok"], true) << id;
    EXPECT_TRUE(fs::exists(job_folder(id) / "instrumental.wav")) << id;
  }
  auto tracked = app_.take_tracked_events();
  ASSERT_EQ(tracked.size(), 4u);  // the batch of two, then one run per job
  EXPECT_EQ(tracked[0].e, "batch_run");
  EXPECT_EQ(tracked[0].d, 2.0);
}

TEST_F(JobTest, NamesThatAreNotUtf8KeepTheirBytesFromTheCommandToTheResult) {
  // A lone E9 byte is not valid UTF-8. The variable is set before the worker starts, so the output
  // folder has such a byte in its path as well as the input name.
  const fs::path data_home = app_.root() / "d\xE9ta";
  testing_support::ScopedEnv data_env("XDG_DATA_HOME", data_home.c_str());
  start();
  const fs::path input = app_.root() / "input" / "caf\xE9 \xF4\x8F\xBB\xA9.wav";  // a byte, and a reserved code point
  fs::copy_file(input_, input);
  // The command's JSON can carry only UTF-8, so the path goes in as page text and each result path
  // is turned back the same way before it is compared and opened.
  run({path_to_page_text(input)});

  const auto result = result_of(1);
  ASSERT_EQ(result["ok"], true) << result.dump();
  const fs::path folder = data_home / "com.rovoroduv.rezaz" / "output" / "job-1";
  std::vector<fs::path> paths;
  for (const auto& file : result["rezaz"]) {
    const std::string text = file["path"];
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "no byte was replaced by U+FFFD";
    paths.push_back(path_from_page_text(text));
  }
  EXPECT_EQ(paths, (std::vector<fs::path>{folder / "drums.wav", folder / "bass.wav", folder / "other.wav",
                                          folder / "vocals.wav", folder / "instrumental.wav"}));
  for (const auto& path : paths) EXPECT_TRUE(read_wav(path)) << path;
}

TEST_F(JobTest, CancellingTheRunningJobStopsItWithoutFiles) {
  start("stems4", 20.0);
  // Cancelling from the start event fixes the moment: the job is already running, but no progress
  // has been reported yet. The 20 seconds of audio leave plenty of work to be cut off.
  app_.handle().on_emit([&](std::string_view event, const std::string&) {
    if (event == "rezaz:start") cancel_job(app_.state(), 1);
  });
  run({input_.native()});
  EXPECT_EQ(events_without_progress(), (Events{start_event(1), kWorking, cancelled_result(1), kReady}));
  EXPECT_TRUE(app_.handle().events_named("rezaz:progress").empty());
  EXPECT_FALSE(fs::exists(job_folder(1)));
  // A cancel that was obeyed resets the target to 0, unlike one that came too late, which stays.
  EXPECT_EQ(app_.state().cancel_target->load(), 0u);
  EXPECT_TRUE(app_.take_tracked_events().empty());
}

TEST_F(JobTest, CancellingAQueuedJobStopsItWhenItsSeparationStarts) {
  ASSERT_TRUE(make_input_wav(input_, 1.0, 0.25));
  // Both jobs wait in the channel before the worker runs, so the cancel surely comes first.
  ASSERT_TRUE(app_.call("split_files", {{"paths", {input_.native(), input_.native()}}}).ok);
  // Job 1 runs first with the target already at 2. It must ignore an id that is not its own and
  // leave the target in place for job 2.
  ASSERT_TRUE(app_.call("cancel_job", {{"id", 2}}).ok);
  app_.start_worker({fixture_model("stems4")}, false);
  wait_for_results(2);

  EXPECT_EQ(result_of(1)["ok"], true);
  const Events events = events_without_progress();
  // This test does not use start(), so the log also holds the loading events and those of job 1.
  // Only the last four belong to job 2.
  const Events tail(events.end() - 4, events.end());
  EXPECT_EQ(tail, (Events{start_event(2), kWorking, cancelled_result(2), kReady}));
  EXPECT_FALSE(fs::exists(job_folder(2)));
  EXPECT_EQ(app_.state().cancel_target->load(), 0u);
}

TEST_F(JobTest, ACancelAfterTheLastRunDoesNotStopTheJob) {
  start();
  app_.handle().on_emit([&](std::string_view event, const std::string& payload) {
    // Other events become a JSON null, which is_object() rejects before any key is looked up. When
    // done equals total the separation is finished but the result is still to come, so the cancel
    // falls between the two.
    auto progress = event == "rezaz:progress" ? json::parse(payload) : json();
    if (progress.is_object() && progress["done"] == progress["total"]) cancel_job(app_.state(), 1);
  });
  run({input_.native()});
  EXPECT_EQ(result_of(1)["ok"], true);
  EXPECT_EQ(app_.state().cancel_target->load(), 1u);  // kept: it matches no later job
  // With the hook gone, job 2 runs against the leftover target of 1 and must finish all the same.
  app_.handle().on_emit(nullptr);
  run({input_.native()});
  EXPECT_EQ(result_of(2)["ok"], true);
}

TEST_F(JobTest, FailureWritingTheThirdStemKeepsTheFirstTwo) {
  start();
  fs::create_directories(job_folder(1) / "other.wav");  // a folder where the third stem goes
  // The same write is tried here first, so the expected text is whatever this system reports and
  // need not be spelled out.
  const auto expected_error = write_wav(job_folder(1) / "other.wav", StereoBuffer{{0.0f}, {0.0f}});
  ASSERT_FALSE(expected_error.ok());
  run({input_.native()});

  EXPECT_EQ(events_without_progress(),
            (Events{start_event(1), kWorking, failed_result(1, expected_error.error().text()), kReady}));
  // Stems are written in order and the job stops at the first failure: drums and bass are there,
  // vocals and the instrumental were never begun.
  EXPECT_EQ(folder_files(job_folder(1)), (std::vector<std::string>{"bass.wav", "drums.wav", "other.wav"}));
  EXPECT_TRUE(fs::is_directory(job_folder(1) / "other.wav"));
  EXPECT_TRUE(app_.take_tracked_events().empty());
}

TEST_F(JobTest, DecodingFailureIsTheJobsErrorAndTheWorkerGoesOn) {
  start();
  const fs::path missing = app_.root() / "no such song.mp3";
  const auto expected_error = decode_audio(missing);
  ASSERT_FALSE(expected_error.ok());
  // The failing path goes first, so the second result shows that the worker survived it. The
  // missing job folder shows that decoding comes before the folder is made.
  run({missing.native(), input_.native()});
  EXPECT_EQ(result_of(1), json::parse(failed_result(1, expected_error.error().text()).second));
  EXPECT_FALSE(fs::exists(job_folder(1)));
  EXPECT_EQ(result_of(2)["ok"], true);
}

TEST_F(JobTest, JobFolderThatCannotBeMadeGivesTheFileSystemError) {
  start();
  // With a plain file in place of the output folder, making job-1 below it fails with ENOTDIR.
  app_testing::write_file(app_.output_dir(), "a file where the output folder belongs");
  run({input_.native()});
  EXPECT_EQ(result_of(1), json::parse(failed_result(1, os_error_text(ENOTDIR)).second));
}

TEST(JobWithoutDataFolder, FailsWithUnknownPath) {
  AppHarness app;
  const fs::path input = app.root() / "song.wav";
  ASSERT_TRUE(make_input_wav(input, 0.5, 0.25));
  // Both variables are removed after the harness and the input exist, but before the worker
  // starts. With neither one there is nothing to derive a data folder from.
  testing_support::ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  testing_support::ScopedEnv no_home("HOME", nullptr);
  app.start_worker({fixture_model("stems4")}, false);
  ASSERT_TRUE(app.call("split_files", {{"paths", {input.native()}}}).ok);
  ASSERT_TRUE(app.handle().wait_for_event("rezaz:result", 1, std::chrono::seconds(60)));
  // Compared as raw text rather than parsed JSON, so the order of the keys and the empty list are
  // pinned too.
  EXPECT_EQ(app.handle().events_named("rezaz:result")[0].payload,
            R"({"id":1,"ok":false,"cancelled":false,"rezaz":[],"error":"unknown path"})");
}

TEST_F(JobTest, JobsQueuedBeforeAReloadRunOnTheOldEngine) {
  start("stems4", 0.5);
  ASSERT_TRUE(app_.call("split_files", {{"paths", {input_.native()}}}).ok);
  // The channel keeps its order: job 1, the reload, then the job queued by run(). Job 1 therefore
  // gives 4 stems and the instrumental, job 2 gives 6 and the instrumental.
  ASSERT_TRUE(app_.state().worker_tx.send(WorkerMessage{WorkerMessage::Reload{{fixture_model("stems6")}, false}}));
  run({input_.native()});
  // run() counts the results at the moment it is called. If job 1 was still running then, its
  // result may have ended that wait, so both are awaited here.
  wait_for_results(2);
  EXPECT_EQ(result_of(1)["rezaz"].size(), 5u);
  EXPECT_EQ(result_of(2)["rezaz"].size(), 7u);
  const Events events = events_without_progress();
  // start() cleared the events of the first load, so the one loading event left is the reload's.
  EXPECT_EQ(std::count(events.begin(), events.end(), kLoading), 1);
}

TEST_F(JobTest, ProgressEventsAreAtLeastTheIntervalApart) {
  // A long input gives many runs and so several progress events whose spacing can be measured.
  start("stems4", 60.0, 0.1);
  run({input_.native()});
  const auto progress = app_.handle().events_named("rezaz:progress");
  ASSERT_FALSE(progress.empty());
  uint64_t last_done = 0;
  for (const auto& event : progress) {
    const auto payload = event.json();
    EXPECT_EQ(payload["id"], 1);
    EXPECT_GE(payload["done"].get<uint64_t>(), last_done);
    last_done = payload["done"];
  }
  const auto final_payload = progress.back().json();
  EXPECT_EQ(final_payload["done"], final_payload["total"]);
  EXPECT_GT(final_payload["total"].get<uint64_t>(), 5u);

  // With four events the loop checks the gaps before the second and third and leaves out the one
  // before the last. Writing i + 1 < size() avoids the wrap-around that size() - 1 would have on
  // an empty list.
  const auto times = app_.handle().times_of("rezaz:progress");
  // The final event is never held back; every other one waits out the interval.
  for (size_t i = 1; i + 1 < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], PROGRESS_MIN_INTERVAL) << i;
}

}  // namespace
