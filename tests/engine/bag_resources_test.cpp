// A bag of four runs its sessions one after another on the environment's one thread pool and one CPU
// arena. (That its stems stay bit for bit the same is shown in separation_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_models.h"
#include "model.h"
#include "ort/ort_support.h"
#include "process_stats.h"
#include "separate.h"

namespace {

using process_stats::resident_bytes;
using process_stats::thread_count;

std::vector<std::filesystem::path> bag_of(const std::vector<std::string>& models) {
  std::vector<std::filesystem::path> paths;
  for (const auto& model : models) paths.push_back(fixture_model(model));
  return paths;
}

const std::vector<std::string> kBag = {"bag_0", "bag_1", "bag_2", "bag_3"};

// One short segment: one run of every session.
const StereoBuffer kShortSignal{std::vector<float>(1000, 0.25f), std::vector<float>(1000, -0.25f)};
const ProgressCallback kGoOn = [](uint64_t, uint64_t) { return true; };

TEST(BagOfFour, AddsNoThreadsToTheEnvironmentsPool) {
  ASSERT_TRUE(acquire_environment().ok());
  const int threads = thread_count();
  auto engine = load_engine(bag_of(kBag), false);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  auto outcome = separate(engine.value(), kShortSignal, kGoOn);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(thread_count(), threads);
}

TEST(BagOfFour, RunsItsSessionsFromOneWorkingArena) {
  // Every run of this model holds an intermediate of 32 copies of the segment (88 MB), and an arena keeps
  // what it once held. Four sessions with an arena each keep at least four of them (about 440 MB); the
  // one shared arena keeps one or two, as its free chunks do not always fit the next run's requests.
  constexpr size_t one_run = 32 * 2 * SEGMENT_SAMPLES * sizeof(float);
  const std::vector<std::string> models(4, "wide_intermediate");
  auto engine = load_engine(bag_of(models), false);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  const size_t before = resident_bytes();
  auto outcome = separate(engine.value(), kShortSignal, kGoOn);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  const size_t after = resident_bytes();
  const size_t grown = after > before ? after - before : 0;
  EXPECT_LT(grown, 3 * one_run) << "resident memory grew by " << grown / 1000000 << " MB";
}

}  // namespace
