/*
 * Sends set_settings and get_settings through the app harness and checks what a call leaves in the
 * memory, the settings file, the telemetry queue and the worker queue. Together the tests fix an
 * order: telemetry is switched first, then the file is saved, then the memory is set, and a
 * changed gpu text ends in a new engine choice and one reload message. A step that fails stops the
 * later ones, and the earlier ones are not undone. get_settings takes its answer from the file, so
 * it also serves to show what a failed save left on disk.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "os_error.h"

namespace {

using app_testing::AppHarness;
using app_testing::read_file;
using app_testing::write_file;
using nlohmann::json;

// Keeps the messages in the order they are handed over, so a test can compare a whole sequence,
// such as {true, false} for two calls.
std::vector<bool> enabled_flags(AppHarness& app) {
  std::vector<bool> flags;
  for (const auto& set : app.take_telemetry_of<TelemetryMessage::SetEnabled>()) flags.push_back(set.enabled);
  return flags;
}

size_t reload_count(AppHarness& app) { return app.take_worker_messages_of<WorkerMessage::Reload>().size(); }

// An empty before or after means that no gpu text is stored. gpu_requested is compared only in the
// rows that expect a reload.
struct GpuChangeCase {
  const char* name;
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool reloads;
  bool gpu_requested;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const GpuChangeCase& c, std::ostream* out) { *out << c.name; }

class SetSettingsGpuChange : public ::testing::TestWithParam<GpuChangeCase> {};

TEST_P(SetSettingsGpuChange, ReloadsOnlyWhenTheTextDiffers) {
  const auto& c = GetParam();
  AppHarness app;
  app.install_model_file("htdemucs_fp16weights.onnx");
  app.state().current_settings.set(Settings{{}, c.before, {}});
  // No model is called "before", so finding this name afterwards proves that the model was not
  // chosen again.
  app.state().engine.set(EngineInfo{"before", true});

  // An absent value is sent as an explicit null here; the SetSettings tests below leave the key
  // out instead.
  auto outcome = app.call("set_settings", {{"settings", {{"gpu", c.after ? json(*c.after) : json(nullptr)}}}});
  ASSERT_TRUE(outcome.ok) << outcome.body;
  EXPECT_EQ(outcome.body, "null");
  EXPECT_EQ(app.state().current_settings.get().gpu, c.after);
  EXPECT_EQ(load_settings(app.handle()).gpu, c.after);
  EXPECT_EQ(reload_count(app), c.reloads ? 1u : 0u);
  if (c.reloads) {
    EXPECT_EQ(app.state().engine.get().model, "htdemucs");
    EXPECT_EQ(app.state().engine.get().gpuRequested, c.gpu_requested);
  } else {
    EXPECT_EQ(app.state().engine.get().model, "before");
  }
}

// The comparison is on the text, not on its meaning: going from absent to "auto" reloads although
// the GPU is wanted both times. Only the exact text "off" turns the GPU down, so "OFF" reloads and
// still requests it.
INSTANTIATE_TEST_SUITE_P(Cases, SetSettingsGpuChange,
                         ::testing::Values(GpuChangeCase{"absent_to_auto", {}, "auto", true, true},
                                           GpuChangeCase{"auto_to_off", "auto", "off", true, false},
                                           GpuChangeCase{"absent_to_capital_off", {}, "OFF", true, true},
                                           GpuChangeCase{"off_to_absent", "off", {}, true, true},
                                           GpuChangeCase{"same_text", "off", "off", false, false},
                                           GpuChangeCase{"both_absent", {}, {}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 6-stem model is installed too, so a new choice would have found it. The gpu text is absent
// before and after, hence no reload, and the engine record keeps its old name until something else
// applies the variant.
TEST(SetSettings, VariantAloneIsSavedWithoutReload) {
  AppHarness app;
  app.install_model_file("htdemucs_fp16weights.onnx");
  app.install_model_file("htdemucs_6s_fp16weights.onnx");
  app.state().engine.set(EngineInfo{"htdemucs", true});
  ASSERT_TRUE(app.call("set_settings", {{"settings", {{"modelVariant", "htdemucs_6s"}}}}).ok);
  EXPECT_EQ(app.state().current_settings.get(), (Settings{"htdemucs_6s", {}, {}}));
  EXPECT_EQ(load_settings(app.handle()).modelVariant, "htdemucs_6s");
  EXPECT_EQ(reload_count(app), 0u);
  EXPECT_EQ(app.state().engine.get().model, "htdemucs");
}

TEST(SetSettings, SameValuesStillTellTelemetryAndRewriteTheFile) {
  AppHarness app;
  // The seeded file is on one line and has an unknown key. Both are gone afterwards, which shows
  // that the file is written anew from the record even though no value changed.
  write_file(app.settings_file(), R"({"modelVariant":"htdemucs","analytics":true,"unknown":"kept?"})");
  app.state().current_settings.set(Settings{"htdemucs", {}, true});
  for (int round = 0; round < 2; ++round)
    ASSERT_TRUE(app.call("set_settings", {{"settings", {{"modelVariant", "htdemucs"}, {"analytics", true}}}}).ok);
  EXPECT_EQ(enabled_flags(app), (std::vector<bool>{true, true}));
  EXPECT_EQ(read_file(app.settings_file()),
            "{\n  \"modelVariant\": \"htdemucs\",\n  \"gpu\": null,\n  \"analytics\": true\n}");
  EXPECT_EQ(reload_count(app), 0u);
}

// Telemetry is told true for an empty object and false only for the explicit false that follows.
TEST(SetSettings, AbsentAnalyticsCountsAsOn) {
  AppHarness app;
  ASSERT_TRUE(app.call("set_settings", {{"settings", json::object()}}).ok);
  ASSERT_TRUE(app.call("set_settings", {{"settings", {{"analytics", false}}}}).ok);
  EXPECT_EQ(enabled_flags(app), (std::vector<bool>{true, false}));
}

TEST(SetSettings, FailedSaveKeepsMemoryButTelemetryIsAlreadySwitched) {
  AppHarness app;
  const Settings old{"htdemucs", "auto", true};
  ASSERT_TRUE(save_settings(app.handle(), old).ok());
  const std::string old_content = read_file(app.settings_file());
  app.state().current_settings.set(old);

  app_testing::CallOutcome outcome;
  {
    // The file cannot grow past its old size, so the new, longer record cannot be written.
    app_testing::FileSizeLimit limit(old_content.size());
    // The new record is three bytes longer than the old one: the variant grows by 3, "off" is 1
    // shorter than "auto", and false is 1 longer than true.
    outcome = app.call("set_settings",
                       {{"settings", {{"modelVariant", "htdemucs_6s"}, {"gpu", "off"}, {"analytics", false}}}});
  }

  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.body, os_error_text(EFBIG));
  // The switch to false was sent before the save failed and is not taken back, so telemetry and
  // the stored settings now differ.
  EXPECT_EQ(enabled_flags(app), std::vector<bool>{false});
  EXPECT_EQ(app.state().current_settings.get(), old);
  EXPECT_EQ(reload_count(app), 0u);
  // This answer comes from the file, so it shows that the old record survived on disk as well as
  // in memory.
  EXPECT_EQ(app.call("get_settings").body, R"({"modelVariant":"htdemucs","gpu":"auto","analytics":true})");
}

// The reload message is the last step. When it cannot be sent the call reports an error, but the
// file and the memory already hold the new value and keep it.
TEST(SetSettings, WorkerGoneAfterTheSettingsAreStored) {
  AppHarness app;
  app.drop_worker_receiver();
  auto outcome = app.call("set_settings", {{"settings", {{"gpu", "off"}}}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.body, "separation worker is not running");
  EXPECT_EQ(app.state().current_settings.get().gpu, "off");
  EXPECT_EQ(load_settings(app.handle()).gpu, "off");
  EXPECT_FALSE(app.state().engine.get().gpuRequested);
}

TEST(GetSettings, ReadsTheFileNotTheMemory) {
  AppHarness app;
  EXPECT_EQ(app.call("get_settings").body, R"({"modelVariant":null,"gpu":null,"analytics":null})");
  app.state().current_settings.set(Settings{"htdemucs", {}, {}});
  write_file(app.settings_file(), R"({"gpu":"off","Extra":1})");
  EXPECT_EQ(app.call("get_settings").body, R"({"modelVariant":null,"gpu":"off","analytics":null})");
  // One member of the wrong type discards the whole record, so the valid variant and analytics
  // values come back as null too.
  write_file(app.settings_file(), R"({"modelVariant":"htdemucs","gpu":3,"analytics":false})");
  EXPECT_EQ(app.call("get_settings").body, R"({"modelVariant":null,"gpu":null,"analytics":null})");
}

}  // namespace
