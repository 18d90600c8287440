// Jobs on the separation worker with the real engine on the generated fixture models and audio made by
// ffmpeg: the events of each outcome, the files, cancellation and telemetry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>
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
  void start(const std::string& model = "stems4", double seconds = 1.0, double amplitude = 0.25) {
    ASSERT_TRUE(make_input_wav(input_, seconds, amplitude));
    app_.start_worker({fixture_model(model)}, false);
    ASSERT_TRUE(app_.handle().wait_for_event("rezaz:status", 2));
    app_.handle().clear_events();
  }

  // Queues the paths and waits until every one of them has its result and the worker is ready again.
  void run(std::vector<std::string> paths) {
    const size_t before = app_.handle().events_named("rezaz:result").size();
    const auto outcome = app_.call("split_files", {{"paths", paths}});
    ASSERT_TRUE(outcome.ok) << outcome.body;
    wait_for_results(before + paths.size());
  }
  void wait_for_results(size_t count) {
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
    Events events;
    for (const auto& event : app_.handle().events())
      if (event.name != "rezaz:progress") events.emplace_back(event.name, event.payload);
    return events;
  }
  json result_of(uint64_t id) {
    for (const auto& event : app_.handle().events_named("rezaz:result"))
      if (event.json()["id"] == id) return event.json();
    return nullptr;
  }
  fs::path job_folder(uint64_t id) { return app_.output_dir() / ("job-" + std::to_string(id)); }
  std::vector<std::string> folder_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  AppHarness app_;
  const fs::path input_ = app_.root() / "input" / "song.wav";
};

// Every stem is its factor times the input, and the instrumental the clamped sum of the others.
void expect_scaled_stems(const WavContent& input, const std::vector<WavContent>& stems,
                         const std::vector<float>& factors, const WavContent& instrumental,
                         const std::vector<size_t>& instrumental_parts) {
  auto clamp16 = [](double v) { return std::clamp(v, -32768.0, 32767.0); };
  for (size_t s = 0; s < stems.size(); ++s) {
    ASSERT_EQ(stems[s].samples.size(), input.samples.size()) << s;
    double worst = 0;
    for (size_t i = 0; i < input.samples.size(); ++i)
      worst = std::max(worst, std::abs(stems[s].samples[i] - clamp16(factors[s] * input.samples[i])));
    EXPECT_LE(worst, 1.0 + factors[s]) << "stem " << s;
  }
  ASSERT_EQ(instrumental.samples.size(), input.samples.size());
  double worst = 0;
  bool clamped = false;
  for (size_t i = 0; i < input.samples.size(); ++i) {
    double sum = 0;
    for (size_t part : instrumental_parts) sum += stems[part].samples[i];
    clamped = clamped || std::abs(sum) > 32768;
    worst = std::max(worst, std::abs(instrumental.samples[i] - clamp16(sum)));
  }
  EXPECT_LE(worst, 3.0);
  EXPECT_TRUE(clamped) << "the fixture should reach the clamp";
}

TEST_F(JobTest, FourStemJobWritesTheStemsAndTheInstrumental) {
  start("stems4");
  run({input_.native()});

  const Events events = events_without_progress();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], start_event(1));
  EXPECT_EQ(events[1], kWorking);
  EXPECT_EQ(events[2].first, "rezaz:result");
  EXPECT_EQ(events[3], kReady);
  const auto all = app_.handle().events();
  EXPECT_EQ(all[all.size() - 3].name, "rezaz:progress");  // the final one, just before the result
  const auto result = result_of(1);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["cancelled"], false);
  EXPECT_EQ(result["error"], nullptr);
  json expected_files = json::array();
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
  expect_scaled_stems(*input, stems, {1, 2, 3, 4}, *instrumental, {0, 1, 2});

  auto tracked = app_.take_tracked_events();
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].e, "separate_run");
  ASSERT_TRUE(tracked[0].d.has_value());
  EXPECT_GT(*tracked[0].d, 0.0);
}

TEST_F(JobTest, SixStemJobWritesSixStemsThenTheInstrumental) {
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
  expect_scaled_stems(*input, stems, {1, 2, 3, 4, 5, 6}, *read_wav(job_folder(1) / "instrumental.wav"),
                      {0, 1, 2, 4, 5});
}

TEST_F(JobTest, IdsGrowAcrossCallsAndEachJobHasItsFolder) {
  start();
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
  const fs::path data_home = app_.root() / "d\xE9ta";
  testing_support::ScopedEnv data_env("XDG_DATA_HOME", data_home.c_str());
  start();
  const fs::path input = app_.root() / "input" / "caf\xE9 \xF4\x8F\xBB\xA9.wav";  // a byte, and a reserved code point
  fs::copy_file(input_, input);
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
  app_.handle().on_emit([&](std::string_view event, const std::string&) {
    if (event == "rezaz:start") cancel_job(app_.state(), 1);
  });
  run({input_.native()});
  EXPECT_EQ(events_without_progress(), (Events{start_event(1), kWorking, cancelled_result(1), kReady}));
  EXPECT_TRUE(app_.handle().events_named("rezaz:progress").empty());
  EXPECT_FALSE(fs::exists(job_folder(1)));
  EXPECT_EQ(app_.state().cancel_target->load(), 0u);
  EXPECT_TRUE(app_.take_tracked_events().empty());
}

TEST_F(JobTest, CancellingAQueuedJobStopsItWhenItsSeparationStarts) {
  ASSERT_TRUE(make_input_wav(input_, 1.0, 0.25));
  // Both jobs wait in the channel before the worker runs, so the cancel surely comes first.
  ASSERT_TRUE(app_.call("split_files", {{"paths", {input_.native(), input_.native()}}}).ok);
  ASSERT_TRUE(app_.call("cancel_job", {{"id", 2}}).ok);
  app_.start_worker({fixture_model("stems4")}, false);
  wait_for_results(2);

  EXPECT_EQ(result_of(1)["ok"], true);
  const Events events = events_without_progress();
  const Events tail(events.end() - 4, events.end());
  EXPECT_EQ(tail, (Events{start_event(2), kWorking, cancelled_result(2), kReady}));
  EXPECT_FALSE(fs::exists(job_folder(2)));
  EXPECT_EQ(app_.state().cancel_target->load(), 0u);
}

// A cancel slot on a memory page of its own that can be made read-only: the next write to it then
// faults, and the fault handler first stores a newer id, as a "cancel_job" for a later job that comes
// at exactly that moment would, then lets the write go on. So a test can place a cancel between the
// worker's last look at the slot and its clearing of it.
class TrappedCancelSlot {
 public:
  TrappedCancelSlot() {
    page_ = ::mmap(nullptr, page_bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    slot_ = new (page_) std::atomic<uint64_t>(0);
  }
  ~TrappedCancelSlot() {
    ::sigaction(SIGSEGV, &previous_, nullptr);
    ::munmap(page_, page_bytes());
    active_ = nullptr;
  }
  TrappedCancelSlot(const TrappedCancelSlot&) = delete;
  TrappedCancelSlot& operator=(const TrappedCancelSlot&) = delete;

  // The slot as the shared cancel target; the object must outlive every user of it.
  CancelTarget target() const { return CancelTarget(std::shared_ptr<void>(), slot_); }

  // From now on, the first write to the slot is preceded by storing `newer_id`.
  void trap_next_write(uint64_t newer_id) {
    active_ = this;
    newer_id_ = newer_id;
    struct sigaction action {};
    action.sa_sigaction = &TrappedCancelSlot::on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, &previous_);
    ::mprotect(page_, page_bytes(), PROT_READ);
  }
  bool sprung() const { return sprung_.load(); }

 private:
  static size_t page_bytes() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

  static void on_fault(int, siginfo_t* info, void*) {
    TrappedCancelSlot* self = active_;
    const auto* address = static_cast<const char*>(info->si_addr);
    const auto* page = self ? static_cast<const char*>(self->page_) : nullptr;
    if (!self || address < page || address >= page + page_bytes()) {
      ::sigaction(SIGSEGV, self ? &self->previous_ : nullptr, nullptr);  // any other fault: as before
      return;
    }
    ::mprotect(self->page_, page_bytes(), PROT_READ | PROT_WRITE);
    self->slot_->store(self->newer_id_);
    self->sprung_.store(true);
  }

  static inline TrappedCancelSlot* active_ = nullptr;
  void* page_ = nullptr;
  std::atomic<uint64_t>* slot_ = nullptr;
  uint64_t newer_id_ = 0;
  std::atomic<bool> sprung_{false};
  struct sigaction previous_ {};
};

TEST_F(JobTest, ANewerCancelStoredWhileACancelledJobEndsSurvivesAndStopsItsJob) {
  TrappedCancelSlot slot;
  app_.state().cancel_target = slot.target();
  start("stems4", 5.0);
  app_.handle().on_emit([&](std::string_view event, const std::string& payload) {
    if (event != "rezaz:start" || json::parse(payload)["id"] != 1) return;
    cancel_job(app_.state(), 1);
    slot.trap_next_write(2);  // "cancel_job" 2 comes after job 1 saw its own id, before the slot is cleared
  });
  run({input_.native()});
  EXPECT_TRUE(slot.sprung()) << "the worker never cleared the slot";
  EXPECT_EQ(app_.state().cancel_target->load(), 2u) << "the newer id was lost";

  app_.handle().on_emit(nullptr);
  run({input_.native()});
  EXPECT_EQ(events_without_progress(), (Events{start_event(1), kWorking, cancelled_result(1), kReady, start_event(2),
                                               kWorking, cancelled_result(2), kReady}));
  EXPECT_EQ(app_.state().cancel_target->load(), 0u);
  app_.stop_worker();  // before the slot goes
}

TEST_F(JobTest, ACancelAfterTheLastRunDoesNotStopTheJob) {
  start();
  app_.handle().on_emit([&](std::string_view event, const std::string& payload) {
    auto progress = event == "rezaz:progress" ? json::parse(payload) : json();
    if (progress.is_object() && progress["done"] == progress["total"]) cancel_job(app_.state(), 1);
  });
  run({input_.native()});
  EXPECT_EQ(result_of(1)["ok"], true);
  EXPECT_EQ(app_.state().cancel_target->load(), 1u);  // kept: it matches no later job
  app_.handle().on_emit(nullptr);
  run({input_.native()});
  EXPECT_EQ(result_of(2)["ok"], true);
}

TEST_F(JobTest, FailureWritingTheThirdStemKeepsTheFirstTwo) {
  start();
  fs::create_directories(job_folder(1) / "other.wav");  // a folder where the third stem goes
  const auto expected_error = write_wav(job_folder(1) / "other.wav", StereoBuffer{{0.0f}, {0.0f}});
  ASSERT_FALSE(expected_error.ok());
  run({input_.native()});

  EXPECT_EQ(events_without_progress(),
            (Events{start_event(1), kWorking, failed_result(1, expected_error.error().text()), kReady}));
  EXPECT_EQ(folder_files(job_folder(1)), (std::vector<std::string>{"bass.wav", "drums.wav", "other.wav"}));
  EXPECT_TRUE(fs::is_directory(job_folder(1) / "other.wav"));
  EXPECT_TRUE(app_.take_tracked_events().empty());
}

TEST_F(JobTest, DecodingFailureIsTheJobsErrorAndTheWorkerGoesOn) {
  start();
  const fs::path missing = app_.root() / "no such song.mp3";
  const auto expected_error = decode_audio(missing);
  ASSERT_FALSE(expected_error.ok());
  run({missing.native(), input_.native()});
  EXPECT_EQ(result_of(1), json::parse(failed_result(1, expected_error.error().text()).second));
  EXPECT_FALSE(fs::exists(job_folder(1)));
  EXPECT_EQ(result_of(2)["ok"], true);
}

TEST_F(JobTest, JobFolderThatCannotBeMadeGivesTheFileSystemError) {
  start();
  app_testing::write_file(app_.output_dir(), "a file where the output folder belongs");
  run({input_.native()});
  EXPECT_EQ(result_of(1), json::parse(failed_result(1, os_error_text(ENOTDIR)).second));
}

TEST(JobWithoutDataFolder, FailsWithUnknownPath) {
  AppHarness app;
  const fs::path input = app.root() / "song.wav";
  ASSERT_TRUE(make_input_wav(input, 0.5, 0.25));
  testing_support::ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  testing_support::ScopedEnv no_home("HOME", nullptr);
  app.start_worker({fixture_model("stems4")}, false);
  ASSERT_TRUE(app.call("split_files", {{"paths", {input.native()}}}).ok);
  ASSERT_TRUE(app.handle().wait_for_event("rezaz:result", 1, std::chrono::seconds(60)));
  EXPECT_EQ(app.handle().events_named("rezaz:result")[0].payload,
            R"({"id":1,"ok":false,"cancelled":false,"rezaz":[],"error":"unknown path"})");
}

TEST_F(JobTest, JobsQueuedBeforeAReloadRunOnTheOldEngine) {
  start("stems4", 0.5);
  ASSERT_TRUE(app_.call("split_files", {{"paths", {input_.native()}}}).ok);
  ASSERT_TRUE(app_.state().worker_tx.send(WorkerMessage{WorkerMessage::Reload{{fixture_model("stems6")}, false}}));
  run({input_.native()});
  wait_for_results(2);
  EXPECT_EQ(result_of(1)["rezaz"].size(), 5u);
  EXPECT_EQ(result_of(2)["rezaz"].size(), 7u);
  const Events events = events_without_progress();
  EXPECT_EQ(std::count(events.begin(), events.end(), kLoading), 1);
}

#if defined(__SANITIZE_ADDRESS__)
#define REZAZ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REZAZ_ADDRESS_SANITIZER 1
#endif
#endif

// The address space this process has mapped, in bytes.
size_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A long song that fits in memory once decoded (8 bytes a frame) but not together with its separation's
// working storage (36 bytes a frame more with four stems), then a short one: the first job fails for want
// of memory, the worker goes on and the second succeeds. An empty text when all went so, else what not.
[[maybe_unused]] std::string separate_with_limited_address_space() {
  AppHarness app;
  const fs::path long_song = app.root() / "long.wav";
  const fs::path short_song = app.root() / "short.wav";
  constexpr double kLongSeconds = 120;
  if (!make_input_wav(long_song, kLongSeconds, 0.25) || !make_input_wav(short_song, 1.0, 0.25)) return "ffmpeg failed";
  // Waits until `count` jobs have their result and the worker is ready again.
  const auto ended = [&](size_t count) {
    return app.handle().wait_for(
        [count](const auto& events) {
          size_t results = 0;
          for (const auto& event : events) results += event.name == "rezaz:result";
          return results == count && events.back().name == "rezaz:status";
        },
        std::chrono::seconds(120));
  };
  app.start_worker({fixture_model("stems4")}, false);
  // A first short job lets the runtime take what its runs need before the limit is measured.
  if (!app.call("split_files", {{"paths", {short_song.native()}}}).ok || !ended(1))
    return "the first short job did not end";

  const size_t long_frames = static_cast<size_t>(kLongSeconds * 44100);
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  const rlimit previous = limit;
  limit.rlim_cur = address_space_in_use() + 26 * long_frames;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return "setrlimit failed";
  const bool both_ended = app.call("split_files", {{"paths", {long_song.native(), short_song.native()}}}).ok && ended(3);
  ::setrlimit(RLIMIT_AS, &previous);
  if (!both_ended) return "the two jobs did not both end";

  const auto results = app.handle().events_named("rezaz:result");
  const std::string expected_failure = failed_result(2, "not enough memory to separate " + long_song.native()).second;
  if (results[1].payload != expected_failure) return "long job: " + results[1].payload;
  if (results[2].json()["ok"] != true) return "short job after it: " + results[2].payload;
  if (fs::exists(app.output_dir() / "job-2")) return "the failed job left a folder";
  if (app.call("get_status").body != R"({"state":"ready","message":null})") return "status " + app.call("get_status").body;
  return "";
}

TEST(JobOutOfMemory, FailsThatJobAloneAndTheWorkerGoesOn) {
#ifdef REZAZ_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space and ends the process when an "
                  "allocation fails, so an address-space limit cannot be tested under it";
#else
  // In a child process of its own (the test program started again for this test alone): the limit
  // holds for the whole process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string problem = separate_with_limited_address_space();
        std::fprintf(stderr, "%s\n", problem.empty() ? "as expected" : problem.c_str());
        std::exit(problem.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "as expected");
#endif
}

TEST_F(JobTest, TheFirstProgressEventOfEachJobWaitsTheIntervalAfterSeparationStarts) {
  // Two segments, and one run of this model lasts far longer than the interval, so each job has an
  // event before its final one. "rezaz:start" comes before decoding, so before separation starts: the
  // first event must come at least the interval after it. (An event sent at once, at the first run,
  // comes as soon as decoding and the working storage are done, well within the interval on a machine
  // that is not overloaded; three jobs give three chances to see it.)
  start("demo_filterbank", 6.0, 0.1);
  run({input_.native(), input_.native(), input_.native()});
  const auto starts = app_.handle().times_of("rezaz:start");
  const auto times = app_.handle().times_of("rezaz:progress");
  const auto progress = app_.handle().events_named("rezaz:progress");
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(times.size(), progress.size());
  for (uint64_t id = 1; id <= 3; ++id) {
    size_t first = 0;
    while (first < progress.size() && progress[first].json()["id"] != id) ++first;
    ASSERT_LT(first, progress.size()) << "job " << id << " sent no progress";
    const auto payload = progress[first].json();
    ASSERT_LT(payload["done"], payload["total"]) << "job " << id << " was too short to show the interval";
    EXPECT_GE(times[first] - starts[id - 1], PROGRESS_MIN_INTERVAL) << "job " << id << ": " << payload.dump();
  }
}

TEST_F(JobTest, ProgressEventsAreAtLeastTheIntervalApart) {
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

  const auto times = app_.handle().times_of("rezaz:progress");
  // The final event is never held back; every other one waits out the interval.
  for (size_t i = 1; i + 1 < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], PROGRESS_MIN_INTERVAL) << i;
}

}  // namespace
