// The pieces of a job that need no audio: the progress throttle with its cancel check, the instrumental
// sum, and the result shapes.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "stems_events.h"
#include "stems_job.h"

namespace {

using app_testing::AppHarness;
using std::chrono::milliseconds;

// Drives the progress throttle, the instrumental sum and the result JSON directly, with no worker
// running. The reporter is built for job 4 with the current time as its last emit, and shares the
// cancel slot in the app's state, so a test steers it by shifting `last_emit` or storing an id in
// that slot. `app` must stay declared before `reporter`, which is initialised from it.
struct ProgressFixture {
  AppHarness app;
  ProgressReporter reporter{&app.handle(), std::chrono::steady_clock::now(), app.state().cancel_target, 4};

  std::vector<std::string> progress_payloads() {
    std::vector<std::string> payloads;
    for (const auto& event : app.handle().events_named("rezaz:progress")) payloads.push_back(event.payload);
    return payloads;
  }
};

TEST(ReportProgress, HoldsBackEventsWithinTheInterval) {
  ProgressFixture f;
  EXPECT_TRUE(report_progress(f.reporter, 0, 10));  // right after the start: held back
  EXPECT_TRUE(f.progress_payloads().empty());

  // Moving the last emit back stands in for waiting, so the test needs no sleep. The emit at 1 of
  // 10 must renew `last_emit`, or the call at 2 would get through as well.
  f.reporter.last_emit -= milliseconds(150);
  EXPECT_TRUE(report_progress(f.reporter, 1, 10));
  EXPECT_TRUE(report_progress(f.reporter, 2, 10));  // just after an event: held back
  EXPECT_EQ(f.progress_payloads(), std::vector<std::string>{R"({"id":4,"done":1,"total":10})"});
}

TEST(ReportProgress, FinalCallAlwaysEmits) {
  ProgressFixture f;
  // No time has passed since the fixture was built, so only done == total can let this event out.
  EXPECT_TRUE(report_progress(f.reporter, 10, 10));
  EXPECT_EQ(f.progress_payloads(), std::vector<std::string>{R"({"id":4,"done":10,"total":10})"});
}

TEST(ReportProgress, LastEmitInTheFutureCountsAsNoTimeElapsed) {
  ProgressFixture f;
  // The elapsed time would be negative here; it must not turn into a huge interval that lets the
  // event through.
  f.reporter.last_emit += std::chrono::hours(1);
  EXPECT_TRUE(report_progress(f.reporter, 3, 10));
  EXPECT_TRUE(f.progress_payloads().empty());
}

TEST(ReportProgress, StopsOnlyForItsOwnJobAndEmitsNothing) {
  ProgressFixture f;
  f.reporter.last_emit -= milliseconds(500);
  f.app.state().cancel_target->store(5);
  // Id 5 is another job's, so job 4 carries on and sends the one event counted below.
  EXPECT_TRUE(report_progress(f.reporter, 1, 10));
  f.app.state().cancel_target->store(4);
  EXPECT_FALSE(report_progress(f.reporter, 2, 10));
  // The cancel check outranks the rule that a final call emits.
  EXPECT_FALSE(report_progress(f.reporter, 10, 10));
  EXPECT_EQ(f.progress_payloads().size(), 1u);
  EXPECT_EQ(f.app.state().cancel_target->load(), 4u);  // resetting is the worker's, after the job
}

Stem stem(std::string_view name, std::vector<float> left, std::vector<float> right) {
  return Stem{name, StereoBuffer{std::move(left), std::move(right)}};
}

TEST(InstrumentalMix, SumsTheOtherStemsOverTheVocalsLength) {
  std::vector<Stem> stems;
  stems.push_back(stem("drums", {0.5f, 0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f, 0.1f}));
  stems.push_back(stem("bass", {0.25f, 0.25f}, {0.2f, 0.2f, 0.2f}));  // shorter: adds over its own length
  // The fifth frame lies past the end of the vocals and must be dropped.
  stems.push_back(stem("other", {0.75f, 0.75f, 0.75f, 0.75f, 9.0f}, {0.3f, 0.3f, 0.3f, 0.3f, 9.0f}));
  stems.push_back(stem("vocals", {7.0f, 7.0f, 7.0f, 7.0f}, {7.0f, 7.0f, 7.0f, 7.0f}));
  stems.push_back(stem("guitar", {1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}));

  const StereoBuffer mix = instrumental_mix(stems);
  // Frame 0 is 0.5 + 0.25 + 0.75 + 1.0 = 2.5; from frame 2 the bass has ended, leaving 2.25. The
  // vocals' 7.0 never enters. These values are exact in binary, so plain equality works.
  EXPECT_EQ(mix.left, (std::vector<float>{2.5f, 2.5f, 2.25f, 2.25f}));  // no clamping here
  EXPECT_EQ(mix.right.size(), 4u);
  EXPECT_FLOAT_EQ(mix.right[0], 0.6f);
  // The right bass channel has three frames, so it still counts here: 0.1 + 0.2 + 0.3. Frame 3
  // loses the 0.2.
  EXPECT_FLOAT_EQ(mix.right[2], 0.6f);
  EXPECT_FLOAT_EQ(mix.right[3], 0.4f);
}

TEST(JobResultJson, HasThreeShapesInRecordOrder) {
  // Comparing the dumped text also pins the key order, and that unused fields stay present as an
  // empty array or null.
  EXPECT_EQ(
      job_result_json(JobResult::success(3, {{"drums", "/o/job-3/drums.wav"}})).dump(),
      R"({"id":3,"ok":true,"cancelled":false,"rezaz":[{"name":"drums","path":"/o/job-3/drums.wav"}],"error":null})");
  EXPECT_EQ(job_result_json(JobResult::stopped(4)).dump(),
            R"({"id":4,"ok":false,"cancelled":true,"rezaz":[],"error":null})");
  EXPECT_EQ(job_result_json(JobResult::failure(5, "opening x")).dump(),
            R"({"id":5,"ok":false,"cancelled":false,"rezaz":[],"error":"opening x"})");
}

}  // namespace
