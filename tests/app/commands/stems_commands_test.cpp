/*
 * Checks how split_files turns a list of paths into numbered jobs for the worker and how
 * cancel_job records which job to stop. Ids come from a counter in the app state that starts at 1
 * and is shared by all calls and threads. More than one path also records a batch event. An empty
 * list is refused before anything is touched, while a missing worker is noticed only after the
 * first id has been taken.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "stems_commands.h"

namespace {

using app_testing::AppHarness;
using nlohmann::json;

// Takes the jobs out of the Separate messages and keeps their order, which the tests compare with
// the order of the paths.
std::vector<Job> queued_jobs(AppHarness& app) {
  std::vector<Job> jobs;
  for (const auto& separate : app.take_worker_messages_of<WorkerMessage::Separate>()) jobs.push_back(separate.job);
  return jobs;
}

TEST(SplitFiles, OnePathQueuesOneJobWithoutBatchEvent) {
  AppHarness app;
  auto outcome = app.call("split_files", {{"paths", {"/music/a b.mp3"}}});
  ASSERT_TRUE(outcome.ok) << outcome.body;
  EXPECT_EQ(outcome.body, R"([{"id":1,"path":"/music/a b.mp3"}])");
  auto jobs = queued_jobs(app);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].id, 1u);
  EXPECT_EQ(jobs[0].input, "/music/a b.mp3");
  EXPECT_TRUE(app.take_tracked_events().empty());
}

TEST(SplitFiles, SeveralPathsRecordTheBatchFirstAndKeepTheirOrder) {
  AppHarness app;
  auto outcome = app.call("split_files", {{"paths", {"c.flac", "a.wav", "b.ogg"}}});
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.body, R"([{"id":1,"path":"c.flac"},{"id":2,"path":"a.wav"},{"id":3,"path":"b.ogg"}])");
  auto events = app.take_tracked_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].e, "batch_run");
  // The event carries the number of paths as a floating point value.
  EXPECT_EQ(events[0].d, 3.0);
  auto jobs = queued_jobs(app);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[2].input, "b.ogg");
  EXPECT_EQ(jobs[2].id, 3u);
}

TEST(SplitFiles, PageTextOfANameThatIsNotUtf8QueuesTheFileOfThoseBytes) {
  AppHarness app;
  // U+10FEE9 (F4 8F BB A9) stands for the byte E9 of a Latin-1 "é".
  const std::string text = "/m/caf\xF4\x8F\xBB\xA9.wav";
  auto outcome = app.call("split_files", {{"paths", {text, "/m/caf\xC3\xA9.wav"}}});
  ASSERT_TRUE(outcome.ok) << outcome.body;
  EXPECT_EQ(outcome.body, "[{\"id\":1,\"path\":\"" + text + "\"},{\"id\":2,\"path\":\"/m/caf\xC3\xA9.wav\"}]")
      << "the path as sent";
  auto jobs = queued_jobs(app);
  ASSERT_EQ(jobs.size(), 2u);
  // Only the job's path is turned back into file name bytes: F4 8F BB A9 becomes the single byte
  // E9, while C3 A9, a real UTF-8 "é", stays as it is. The reply above keeps the page's text, so
  // the page can match it with what it sent.
  EXPECT_EQ(jobs[0].input.native(), "/m/caf\xE9.wav");
  EXPECT_EQ(jobs[1].input.native(), "/m/caf\xC3\xA9.wav");
}

TEST(SplitFiles, IdsGrowAcrossCalls) {
  AppHarness app;
  EXPECT_EQ(app.call("split_files", {{"paths", {"a", "b"}}}).body, R"([{"id":1,"path":"a"},{"id":2,"path":"b"}])");
  EXPECT_EQ(app.call("split_files", {{"paths", {"c"}}}).body, R"([{"id":3,"path":"c"}])");
}

TEST(SplitFiles, IdsNeverRepeatAcrossThreads) {
  AppHarness app;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      // The results are dropped because the ids are read from the queued jobs after the threads
      // have been joined.
      for (int i = 0; i < 50; ++i) (void)split_files(app.state(), {"x"});
    });
  for (auto& caller : callers) caller.join();
  std::set<uint64_t> ids;
  for (const auto& job : queued_jobs(app)) ids.insert(job.id);
  // Four threads with 50 calls make 200 jobs. 200 different ids with 1 as the lowest and 200 as
  // the highest leave no room for a gap or a repeat.
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), 200u);
}

TEST(SplitFiles, EmptyListIsRefused) {
  AppHarness app;
  auto outcome = app.call("split_files", {{"paths", json::array()}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.body, "no files given");
  // The counter still stands at its first value, so the refusal came before an id was taken.
  EXPECT_EQ(app.state().next_job_id.load(), 1u);
  EXPECT_TRUE(app.take_telemetry().empty());
}

TEST(SplitFiles, WorkerGoneFailsAndKeepsTheTakenId) {
  AppHarness app;
  app.drop_worker_receiver();
  auto outcome = app.call("split_files", {{"paths", {"a", "b"}}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.body, "separation worker is not running");
  // The first path took id 1 and its send failed, which ended the call. Had the second path been
  // tried, the counter would stand at 3.
  EXPECT_EQ(app.state().next_job_id.load(), 2u);
}

// The target is a single value, so 9 overwrites 5. No job with either id was queued, and both
// calls succeed all the same.
TEST(CancelJob, OneSlotTheLaterCallWins) {
  AppHarness app;
  EXPECT_EQ(app.call("cancel_job", {{"id", 5}}).body, "null");
  EXPECT_TRUE(app.call("cancel_job", {{"id", 9}}).ok);
  EXPECT_EQ(app.state().cancel_target->load(), 9u);
}

}  // namespace
