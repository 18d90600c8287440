// Loading model files into sessions and choosing the stem table, against the real runtime.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixture_models.h"
#include "model.h"
#include "ort/ort_support.h"
#include "temp_dir.h"

namespace {

using Paths = std::vector<std::filesystem::path>;

// Copies the names into strings so that one EXPECT_EQ compares count, spelling and order, and
// prints both lists on a mismatch.
std::vector<std::string> names_of(const SeparationEngine& engine) {
  return {engine.stem_names.begin(), engine.stem_names.end()};
}

const std::vector<std::string> kFour = {"drums", "bass", "other", "vocals"};
// The first four names are those of kFour in the same order; the six-stem table only appends to
// them.
const std::vector<std::string> kSix = {"drums", "bass", "other", "vocals", "guitar", "piano"};

// One row for each fixture model. The error text is compared only when stems is empty, so rows
// that load pass an empty string.
struct StemTableCase {
  const char* model;
  std::vector<std::string> stems;  // empty when the load must fail
  const char* error;
};
// GoogleTest finds this by argument-dependent lookup and prints the model's name for a failing
// row, in place of a dump of the struct's bytes.
void PrintTo(const StemTableCase& c, std::ostream* os) { *os << c.model; }


class SingleModelStemTable : public testing::TestWithParam<StemTableCase> {};

// The count is the entry at index 1 of the output's shape: {1, 4, 2, 343980} means four stems. A
// dynamic dimension is reported as -1, which is why that number appears in the refusal.
TEST_P(SingleModelStemTable, ComesFromTheSecondDimensionOfRezaz) {
  const auto& c = GetParam();
  auto engine = load_engine({fixture_model(c.model)}, false);
  if (c.stems.empty()) {
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error().text(), c.error);
    // The refusal stands alone, with no runtime error wrapped beneath it.
    EXPECT_EQ(engine.error().cause, nullptr);
  } else {
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    EXPECT_EQ(names_of(engine.value()), c.stems);
    EXPECT_EQ(engine.value().sessions.size(), 1u);
  }
}

// The model string becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Models, SingleModelStemTable,
    testing::Values(StemTableCase{"stems4", kFour, ""}, StemTableCase{"stems6", kSix, ""},
                    StemTableCase{"stems_dynamic", {}, "unsupported model: -1 stems"},
                    StemTableCase{"stems5", {}, "unsupported model: 5 stems"},
                    // Without a usable "rezaz" output the four-stem table is taken; the run fails later.
                    StemTableCase{"no_rezaz", kFour, ""}, StemTableCase{"rezaz_1d", kFour, ""},
                    StemTableCase{"rezaz_sequence", kFour, ""}, StemTableCase{"rezaz_second", kFour, ""}),
    [](const auto& info) { return std::string(info.param.model); });

// With "rezaz" at index 1, its position cannot be taken for granted and it has to be found by
// name.
TEST(ModelSession, DescribesOutputsInModelOrder) {
  auto session = create_session(fixture_model("rezaz_second"), false);
  ASSERT_TRUE(session.ok()) << session.error().text();
  const auto& outputs = session.value().outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].name, "first");
  EXPECT_EQ(outputs[1].name, "rezaz");
  EXPECT_EQ(outputs[1].kind, ValueKind::Tensor);
  EXPECT_EQ(outputs[1].dimensions, (std::vector<int64_t>{1, 4, 2, 343980}));
  ASSERT_EQ(session.value().inputs().size(), 1u);
  EXPECT_EQ(session.value().inputs()[0].name, "mix");
  EXPECT_EQ(session.value().inputs()[0].element_type, 1);
}

// SingleModelStemTable loads this same model and gets four stems; the kind is what tells that this
// output has no tensor shape to read a count from.
TEST(ModelSession, SequenceOutputIsNotATensor) {
  auto session = create_session(fixture_model("rezaz_sequence"), false);
  ASSERT_TRUE(session.ok()) << session.error().text();
  EXPECT_EQ(session.value().outputs()[0].kind, ValueKind::Sequence);
}

class WrongFileCount : public testing::TestWithParam<size_t> {};

// Every path names the same loadable model, so the count alone can cause the refusal. A count of 0
// gives an empty list.
TEST_P(WrongFileCount, IsRefusedWithTheCount) {
  Paths paths(GetParam(), fixture_model("stems4"));
  auto engine = load_engine(paths, false);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().text(), "expected 1 model file or a bag of 4, got " + std::to_string(GetParam()));
}

// These are the neighbours of the two accepted counts, 1 and 4.
INSTANTIATE_TEST_SUITE_P(Counts, WrongFileCount, testing::Values(0u, 2u, 3u, 5u));

TEST(BagOfFour, TakesTheFourStemTableWithoutLookingAtOutputs) {
  // Six-stem models in a bag still give the four-stem table.
  Paths paths(4, fixture_model("stems6"));
  auto engine = load_engine(paths, false);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  // Loaded alone, stems6 gives six names, so four here shows that the number of files decided the
  // table.
  EXPECT_EQ(names_of(engine.value()), kFour);
  EXPECT_EQ(engine.value().sessions.size(), 4u);
}

// The missing file sits between models that exist, so the test shows that a path later in the bag
// is named and not just the first one.
TEST(BagOfFour, MissingThirdFileIsNamedInTheError) {
  testing_support::TempDir dir;
  const auto missing = dir / "bag_2.onnx";
  Paths paths = {fixture_model("bag_0"), fixture_model("bag_1"), missing, fixture_model("bag_3")};
  auto engine = load_engine(paths, false);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().text(), "ort: File at `" + missing.string() + "` does not exist");
}

TEST(CreateSession, ModelThatIsNotOnnxFailsWithTheRuntimeMessage) {
  testing_support::TempDir dir;
  const auto garbage = dir / "garbage.onnx";
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before the session opens it.
  std::ofstream(garbage) << "this is not a model";
  auto session = create_session(garbage, false);
  ASSERT_FALSE(session.ok());
  // rfind from position 0 can match only at the start, which makes this a prefix test. The prefix
  // is 5 characters long, so the size check below demands some message after it.
  EXPECT_EQ(session.error().text().rfind("ort: ", 0), 0u) << session.error().text();
  EXPECT_GT(session.error().text().size(), 5u);
}

TEST(CreateSession, FolderPassesThePresenceTestAndFailsInTheRuntime) {
  testing_support::TempDir dir;
  auto session = create_session(dir.path(), false);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().text().rfind("ort: ", 0), 0u);
  // A folder exists on disk, so the missing-file text would mean that the presence test had
  // rejected it and the runtime was never reached.
  EXPECT_EQ(session.error().text().find("does not exist"), std::string::npos) << session.error().text();
}

// The field gpu keeps what the caller asked for, while gpu_attached tells what the sessions got.
// Failing to attach is no load error. The result depends on the machine: with an adapter present
// the two expectations on gpu_attached would not hold.
TEST(GpuWish, WithoutAGpuTheLoadRunsOnTheCpuAndKeepsTheWish) {
  auto engine = load_engine({fixture_model("stems4")}, true);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  EXPECT_TRUE(engine.value().gpu);
  EXPECT_FALSE(engine.value().gpu_attached);  // this machine has no WebGPU adapter
  EXPECT_FALSE(engine.value().sessions[0].gpu_attached());
}

TEST(GpuWish, NotWantedMeansNotAttached) {
  auto engine = load_engine({fixture_model("stems4")}, false);
  ASSERT_TRUE(engine.ok());
  EXPECT_FALSE(engine.value().gpu);
  EXPECT_FALSE(engine.value().gpu_attached);
}

// Both engines and the first handle stay in scope to the end, so their references still count when
// use_count is read.
TEST(Environment, IsCreatedOnceAndSharedByEveryLoad) {
  auto first = acquire_environment();
  ASSERT_TRUE(first.ok());
  auto engine_a = load_engine({fixture_model("stems4")}, false);
  auto engine_b = load_engine(Paths(4, fixture_model("stems6")), false);
  ASSERT_TRUE(engine_a.ok() && engine_b.ok());
  auto second = acquire_environment();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value().get(), second.value().get());
  // The slot, the five sessions of both engines and the two copies here hold it.
  EXPECT_GE(second.value().use_count(), 8);
}

}  // namespace
