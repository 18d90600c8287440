// The telemetry thread end to end: real channel, real files, real HTTP to a server on 127.0.0.1.
#include "worker.h"

#include <gtest/gtest.h>

#include <thread>

#include "build_config.h"
#include "case_names.h"
#include "event_matchers.h"
#include "file_helpers.h"
#include "loopback_server.h"
#include "queue_file.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using telemetry_testing::LoopbackServer;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Short waits so that a test takes well under a second of waiting; the batch rule is unchanged.
constexpr TelemetryTiming kQuickWindow{50ms, 400ms};
// The 60 s flush interval cannot pass during a test, while the receive time-out stays at a short
// 50 ms. Uploads then come from a full batch, a retry or the end of the run, not from the window.
constexpr TelemetryTiming kNoWindow{50ms, 60s};

// run_telemetry_worker on a thread of the test, joined at the end.
class WorkerRun {
 public:
  // The test keeps the sending end in telemetry_ and the worker's thread owns the receiving end.
  // The thread starts last, when the handle is already in place.
  WorkerRun(std::filesystem::path data_dir, bool enabled, TelemetryTiming timing) {
    auto [sender, receiver] = make_channel<TelemetryMessage>();
    telemetry_ = Telemetry(std::move(sender));
    thread_ = std::thread(run_telemetry_worker,
                          TelemetryConfig{std::move(receiver), std::move(data_dir), "rezaz", "0.5.0", enabled, timing});
  }
  ~WorkerRun() {
    // A test that leaves early through a failed ASSERT still has a running thread, and destroying
    // a joinable std::thread terminates the program. After shut_down or close_channel the thread
    // is no longer joinable and nothing is sent twice.
    if (thread_.joinable()) shut_down();
  }

  const Telemetry& telemetry() const { return telemetry_; }
  void record(const std::vector<Event>& events) const {
    for (const Event& event : events) {
      // Whether the optional value is present picks the call, so an event arrives in the same form
      // as it was written in the test.
      if (event.d)
        record_value(telemetry_, event.e, *event.d);
      else
        record_event(telemetry_, event.e);
    }
  }
  // Sends Shutdown and waits for the thread to end.
  void shut_down() {
    // The message must go out before the join, or the join would wait for a worker that has no
    // reason to stop. Call this once only: joining a second time throws.
    shutdown_telemetry(telemetry_);
    thread_.join();
  }
  // Drops the only handle, which closes the channel, and waits for the thread to end.
  void close_channel() {
    // Must come before the join, since the worker ends only when the last sender is gone.
    // Afterwards telemetry() returns an empty handle.
    telemetry_ = Telemetry();
    thread_.join();
  }

 private:
  Telemetry telemetry_;
  std::thread thread_;
};

void write_queue(const std::filesystem::path& path, const std::vector<Event>& events) {
  std::string content;
  for (const Event& event : events) content += queue_line(event);
  // A failed ASSERT returns from this helper only, not from the calling test, and requires the
  // helper to return void.
  ASSERT_TRUE(write_whole_file(path, content));
}

// A missing file and one without events both give an empty list, so tests that care about deletion
// check for the file itself.
std::vector<Event> queue_events(const std::filesystem::path& path) {
  const auto content = read_whole_file(path);
  return content ? parse_queue_text(*content) : std::vector<Event>{};
}

std::vector<std::string> names_of(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const Event& event : events) names.push_back(event.e);
  return names;
}

std::vector<std::string> numbered_names(const std::string& prefix, size_t count, size_t first = 0) {
  return names_of(numbered_events(prefix, count, first));
}

// Takes the first list by value and extends that copy, so the caller's list is unchanged.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Each test gets its own data directory and server, and the API base variable points at that
// server. A worker must be started after the variable is set, so tests that need another base
// override it before creating their WorkerRun.
class TelemetryWorkerTest : public testing::Test {
 protected:
  std::filesystem::path queue_path() const { return dir_ / kQueueFileName; }
  std::filesystem::path id_path() const { return dir_ / "telemetry-id"; }

  TempDir dir_;
  LoopbackServer server_;
  // Must stay below server_: members are initialised in order of declaration and this one reads
  // the server's address. Destruction runs backwards, so the variable is dealt with while the
  // server still exists.
  ScopedEnv base_{kApiBaseVariable, server_.base().c_str()};
};

TEST_F(TelemetryWorkerTest, AnalyticsOffAtStartWritesTheIdDeletesTheQueueUnreadAndSendsNothing) {
  write_queue(queue_path(), numbered_events("old", 30));
  {
    WorkerRun run(dir_.path(), false, kQuickWindow);
    // 25 events would fill a batch of 20, and the sleep of 500 ms outlasts the 400 ms window, so
    // neither trigger may cause an upload while analytics are off.
    run.record(numbered_events("e", 25));
    std::this_thread::sleep_for(500ms);  // past the window
    run.shut_down();
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(queue_path()));
  // The install id is written even with analytics off, as 32 characters without a line end.
  const auto id = read_whole_file(id_path());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);
}

TEST_F(TelemetryWorkerTest, SwitchingOffEmptiesTheBufferAndDeletesTheQueueAndOnStartsAfresh) {
  write_queue(queue_path(), {named("old1"), named("old2")});
  WorkerRun run(dir_.path(), true, kNoWindow);
  // Waits until the worker has dealt with the old file. A stray file written earlier could be
  // taken for the carried-over queue, and its deletion would prove nothing about switching off.
  ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(queue_path()); })) << "deleted at start";
  // With the two old events this makes three in the buffer, far below a batch, so they are still
  // unsent when the switch arrives.
  run.record({named("before_off")});

  for (const char* when : {"switched off", "switched off again"}) {  // the value in force is handled again
    write_queue(queue_path(), {named("stray")});
    set_enabled(run.telemetry(), false);
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(queue_path()); })) << "deleted when " << when;
    // Recorded while off, so it must not turn up in any later upload.
    run.record({named("while_off")});
  }
  set_enabled(run.telemetry(), true);

  run.record(numbered_events("n", 20));
  ASSERT_TRUE(server_.wait_for_requests(1));
  // Exactly the 20 new names: had the old, "before_off" or "while_off" events survived, the batch
  // would have filled sooner and begun with them.
  EXPECT_EQ(server_.requests()[0].event_names(), numbered_names("n", 20));
  run.shut_down();

  ASSERT_EQ(server_.requests().size(), 2u);
  // The first batch was accepted and left the buffer, so the final upload carries only the closing
  // event.
  EXPECT_EQ(server_.requests()[1].event_names(), std::vector<std::string>{"app_close"});
  EXPECT_FALSE(std::filesystem::exists(queue_path())) << "nothing left after a successful last upload";
}

TEST_F(TelemetryWorkerTest, TwentiethEventSendsTheBatchAtOnce) {
  WorkerRun run(dir_.path(), true, TelemetryTiming{10s, 60s});  // no time-out and no window during the test
  // With a receive time-out of 10 s and a window of 60 s, only the count can cause this upload.
  run.record(numbered_events("a", 20));
  ASSERT_TRUE(server_.wait_for_requests(1));
  EXPECT_EQ(server_.requests()[0].event_names(), numbered_names("a", 20));

  run.record(numbered_events("b", 19));
  // The count starts again after a successful upload, so 19 more do not make a batch. They leave
  // with app_close at shutdown.
  EXPECT_FALSE(server_.wait_for_requests(2, 300ms)) << "nineteen wait for the window";
  run.shut_down();
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[1].event_names(), joined(numbered_names("b", 19), {"app_close"}));
}

TEST_F(TelemetryWorkerTest, FewerThanTwentyAreSentAfterTheWindowAndALateEventAlone) {
  // Taken before the worker exists, so the measured time can only be longer than the worker's own
  // wait and the lower bound below holds even on a slow machine.
  const auto start = std::chrono::steady_clock::now();
  WorkerRun run(dir_.path(), true, kQuickWindow);
  run.record(numbered_events("a", 19));
  ASSERT_TRUE(server_.wait_for_requests(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kQuickWindow.flush_interval);
  EXPECT_EQ(server_.requests()[0].event_names(), numbered_names("a", 19));

  // 500 ms without events, longer than the 400 ms interval. An empty buffer must cause no request,
  // so the second request is the one with "late".
  std::this_thread::sleep_for(kQuickWindow.flush_interval + 100ms);  // a quiet window
  run.record({named("late")});
  ASSERT_TRUE(server_.wait_for_requests(2));
  EXPECT_EQ(server_.requests()[1].event_names(), std::vector<std::string>{"late"});
}

TEST_F(TelemetryWorkerTest, FailedUploadIsRetriedAfterEveryMessageAndEveryTimeOut) {
  server_.answer_with(503);
  WorkerRun run(dir_.path(), true, TelemetryTiming{100ms, 60s});
  run.record(numbered_events("e", 25));
  // Nine is six plus three: one upload each at 20, 21, 22, 23, 24 and 25 events, then three more
  // with all 25 as the 100 ms time-outs pass.
  ASSERT_TRUE(server_.wait_for_requests(9));

  std::vector<size_t> sizes;
  for (const auto& request : server_.requests()) sizes.push_back(request.event_names().size());
  EXPECT_EQ(sizes.front(), 20u) << "the first upload comes with the twentieth event";
  // Sizes cannot shrink, because a failed upload keeps its events and 25 is far from the limit of
  // 500.
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  for (size_t size = 20; size <= 25; ++size)
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << "an upload after event " << size;
  EXPECT_GE(std::count(sizes.begin(), sizes.end(), 25u), 3) << "uploads on the time-outs";
}

TEST_F(TelemetryWorkerTest, CarriedOverQueueIsSentInOneUploadAndCutToTheNewestFiveHundred) {
  server_.answer_with(500);
  write_queue(queue_path(), numbered_events("e", 520));
  WorkerRun run(dir_.path(), true, kNoWindow);
  ASSERT_TRUE(server_.wait_for_requests(1));
  // All 520 go out together: the limit is applied after a failed upload, not when the file is
  // read.
  EXPECT_EQ(server_.requests()[0].event_names(), numbered_names("e", 520));
  run.shut_down();

  // The last request is taken from the back because the 50 ms time-outs may add retries in
  // between. After the first failure 500 events remain, numbers 20 to 519, and app_close makes
  // 501.
  const auto last = server_.requests().back().event_names();
  EXPECT_EQ(last, joined(numbered_names("e", 500, 20), {"app_close"}));
  const auto saved = queue_events(queue_path());
  // The last upload fails too and cuts again: 501 becomes 500 by dropping number 20, which leaves
  // 499 old events from number 21 and app_close.
  EXPECT_EQ(names_of(saved), joined(numbered_names("e", 499, 21), {"app_close"}));
}

TEST_F(TelemetryWorkerTest, QueueIsCarriedOverToTheNextStartWithTheSameId) {
  server_.answer_with(500);
  {
    WorkerRun first(dir_.path(), true, kNoWindow);
    first.record({named("a"), valued("b", 2.5)});
    first.shut_down();
  }
  // Three events never fill a batch, so the refused upload at shutdown is what puts them in the
  // file.
  const auto saved = queue_events(queue_path());
  ASSERT_EQ(names_of(saved), (std::vector<std::string>{"a", "b", "app_close"}));
  EXPECT_EQ(saved[1].d, 2.5);

  // The second run meets a server that accepts, so its final upload must empty the buffer and
  // leave no file behind.
  server_.answer_with(204);
  {
    WorkerRun second(dir_.path(), true, kNoWindow);
    second.record({named("c")});
    second.shut_down();
  }
  const auto requests = server_.requests();
  const auto body = requests.back().json();
  // Saved events come before new ones, and the app_close of the first run is kept as an ordinary
  // event, so the name appears twice.
  EXPECT_EQ(requests.back().event_names(), (std::vector<std::string>{"a", "b", "app_close", "c", "app_close"}));
  EXPECT_EQ(body["events"][1]["d"], 2.5);
  // The front request belongs to the first run and the last one to the second, so this compares
  // the id across a restart.
  EXPECT_EQ(body["installId"], requests.front().json()["installId"]);
  EXPECT_EQ(body["installId"], *read_whole_file(id_path()));
  EXPECT_FALSE(std::filesystem::exists(queue_path()));
}

TEST_F(TelemetryWorkerTest, ShutdownSendsAppCloseWithTheRunTimeAndSavesWhatIsLeft) {
  server_.answer_with(404);
  ASSERT_TRUE(write_whole_file(queue_path(), "not an event\n"));  // its deletion shows the clock has started
  std::chrono::steady_clock::duration least_run, most_run;
  {
    const auto before_start = std::chrono::steady_clock::now();
    WorkerRun run(dir_.path(), true, kNoWindow);
    run.record({named("app_open"), valued("separate_run", 1500)});
    ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(queue_path()); }));
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(100ms);
    // Counted from a moment when the worker's clock was already running, so the reported run time
    // cannot be less than this.
    least_run = std::chrono::steady_clock::now() - started;
    run.shut_down();
    // Counted from before the thread was created until after it was joined, so the reported run
    // time cannot be more than this.
    most_run = std::chrono::steady_clock::now() - before_start;
  }
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto requests = server_.requests();
  const auto& request = requests[0];
  EXPECT_EQ(request.target, "/api/telemetry");
  const auto body = request.json();
  EXPECT_EQ(body["app"], "rezaz");
  EXPECT_EQ(body["os"], "linux");
  EXPECT_EQ(body["version"], "0.5.0");
  EXPECT_EQ(body["installId"], *read_whole_file(id_path()));
  EXPECT_EQ(request.event_names(), (std::vector<std::string>{"app_open", "separate_run", "app_close"}));
  // Number 2 is app_close, whose value is the run time in milliseconds. It must lie between the
  // two measured spans.
  const double run_ms = body["events"][2]["d"];
  using Milliseconds = std::chrono::duration<double, std::milli>;
  EXPECT_GE(run_ms, Milliseconds(least_run).count());
  EXPECT_LE(run_ms, Milliseconds(most_run).count());

  const auto saved = queue_events(queue_path());
  ASSERT_EQ(names_of(saved), (std::vector<std::string>{"app_open", "separate_run", "app_close"}));
  // Compared exactly, with no tolerance: the number must survive being written to the file and
  // read back, and must not be measured a second time for saving.
  EXPECT_EQ(saved[2].d, run_ms) << "the same value in the file as in the upload";
}

// An upload that outlasts the client's time-out has failed: the batch stays, and is saved at the end.
TEST_F(TelemetryWorkerTest, UploadIsGivenUpAtTheHttpTimeOut) {
  server_.delay_answers(1500ms);  // the late 200 would have taken every batch
  TelemetryTiming timing = kNoWindow;
  timing.http_timeout = 200ms;
  {
    WorkerRun run(dir_.path(), true, timing);
    run.record(numbered_events("e", 20));
    // Once the request has arrived, the batch upload has begun, so the shutdown comes while its
    // answer is still outstanding or already given up.
    ASSERT_TRUE(server_.wait_for_requests(1));
    run.shut_down();
  }
  EXPECT_EQ(names_of(queue_events(queue_path())), joined(numbered_names("e", 20), {"app_close"}));
}

TEST_F(TelemetryWorkerTest, ClosedChannelEndsTheWorkerLikeShutdown) {
  WorkerRun run(dir_.path(), true, kNoWindow);
  run.record({named("a")});
  // No Shutdown message is sent here, yet app_close must still be added and uploaded with "a".
  run.close_channel();
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].event_names(), (std::vector<std::string>{"a", "app_close"}));
}

TEST_F(TelemetryWorkerTest, MessagesAfterShutdownAreNeverHandled) {
  server_.answer_with(500);
  WorkerRun run(dir_.path(), true, kNoWindow);
  shutdown_telemetry(run.telemetry());
  run.record({named("late")});
  // These messages wait in the channel behind Shutdown. If this one were handled, analytics would
  // be off at the end and there would be neither a request nor a file, so both checks below would
  // fail.
  set_enabled(run.telemetry(), false);
  run.shut_down();
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].event_names(), std::vector<std::string>{"app_close"});
  EXPECT_EQ(names_of(queue_events(queue_path())), std::vector<std::string>{"app_close"});
}

TEST_F(TelemetryWorkerTest, AnalyticsOffAtShutdownSendsAndSavesNothing) {
  server_.answer_with(500);
  {
    WorkerRun run(dir_.path(), true, kNoWindow);
    run.record({named("a")});
    // Here the switch stands ahead of Shutdown in the channel, so it is handled first: "a" is
    // dropped and not even app_close is sent or saved.
    set_enabled(run.telemetry(), false);
    run.shut_down();
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(queue_path()));
}

TEST_F(TelemetryWorkerTest, BaseEndingInASlashGivesTheDoubledSlash) {
  // Replaces the fixture's value for this test and must be set before the worker starts. The path
  // is appended with its own slash, so the slash at the end of the base gives two.
  ScopedEnv base(kApiBaseVariable, (server_.base() + "/").c_str());
  WorkerRun run(dir_.path(), true, kNoWindow);
  run.shut_down();
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "//api/telemetry");
}

TEST_F(TelemetryWorkerTest, EmptyBaseFailsEveryUploadAndKeepsTheNewestFiveHundred) {
  ScopedEnv base(kApiBaseVariable, "");
  write_queue(queue_path(), numbered_events("e", 510));
  {
    WorkerRun run(dir_.path(), true, kQuickWindow);
    run.record({named("x")});
    // Leaves room for several 50 ms receive time-outs, each a chance for another failing upload.
    std::this_thread::sleep_for(200ms);
    run.shut_down();
  }
  EXPECT_TRUE(server_.requests().empty());
  // 510 old events, "x" and app_close make 512. The 12 oldest are dropped on the way, so old
  // numbers 12 to 509 remain, 498 of them, and the two new ones fill up the 500.
  EXPECT_EQ(names_of(queue_events(queue_path())), joined(numbered_names("e", 498, 12), {"x", "app_close"}));
}

// The production values, checked here once; the tests of behaviour shorten them through TelemetryTiming.
TEST(TelemetryTiming, DefaultsAreTheProductionConstants) {
  // The first four checks pin the constants to literal times, so a change to a constant must be
  // repeated here. The last four make sure that a default TelemetryTiming takes its values from
  // them.
  EXPECT_EQ(TELEMETRY_RECEIVE_TIMEOUT, 5s);
  EXPECT_EQ(TELEMETRY_FLUSH_INTERVAL, 30s);
  EXPECT_EQ(TELEMETRY_HTTP_TIMEOUT, 10s);
  EXPECT_EQ(TELEMETRY_FALLBACK_HTTP_TIMEOUT, 30s);
  const TelemetryTiming defaults;
  EXPECT_EQ(defaults.receive_timeout, TELEMETRY_RECEIVE_TIMEOUT);
  EXPECT_EQ(defaults.flush_interval, TELEMETRY_FLUSH_INTERVAL);
  EXPECT_EQ(defaults.http_timeout, TELEMETRY_HTTP_TIMEOUT);
  EXPECT_EQ(defaults.fallback_http_timeout, TELEMETRY_FALLBACK_HTTP_TIMEOUT);
}

// One state of the environment variable and the base that must come out of it.
struct BaseCase {
  const char* name;
  const char* variable;  // nullptr: not set
  std::string expected;
};

void PrintTo(const BaseCase& c, std::ostream* out) { *out << c.name; }

class TelemetryApiBase : public testing::TestWithParam<BaseCase> {};

TEST_P(TelemetryApiBase, IsTheVariableUnchangedOrTheBuiltInBase) {
  // Applies the case for the length of the test, whatever the surrounding environment holds.
  ScopedEnv base(kApiBaseVariable, GetParam().variable);
  EXPECT_EQ(telemetry_api_base(), GetParam().expected);
}

// Set but empty is not the same as unset: it gives an empty base, not the built-in one. Spaces and
// a final slash are kept. The byte 0xFF cannot occur in UTF-8, and such a value is treated as if
// the variable were not set.
INSTANTIATE_TEST_SUITE_P(Variable, TelemetryApiBase,
                         testing::Values(BaseCase{"not_set", nullptr, build_config::kApiBase},
                                         BaseCase{"empty", "", ""},
                                         BaseCase{"trailing_slash", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
                                         BaseCase{"untrimmed", " https://api.example ", " https://api.example "},
                                         BaseCase{"not_utf8", "https://api.example/\xFF", build_config::kApiBase}),
                         CaseName());

}  // namespace
