/*
 * Checks how a variant name becomes a list of files, how a model is chosen from the settings, the
 * installed files and the REZAZ_MODEL override, and how that choice reaches the engine record and
 * the worker. Expected paths are built from the catalogue and the harness's models folder, so they
 * do not depend on the function under test. Choosing a model by command saves the file first, then
 * updates the memory, records the engine choice and sends the reload. A failure at one step leaves
 * the earlier steps in place.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "models.h"
#include "os_error.h"

namespace {

using app_testing::AppHarness;
using app_testing::write_file;
namespace fs = std::filesystem;

// The variant must be in the catalogue, because the result of find_model is used without a check.
void install(AppHarness& app, std::string_view variant) {
  for (std::string_view file : find_model(variant)->files) app.install_model_file(file);
}

// Follows the file order of the catalogue, which matters because the tests compare whole lists.
// Like install, it needs a variant that the catalogue knows.
std::vector<fs::path> paths_of(AppHarness& app, std::string_view variant) {
  std::vector<fs::path> paths;
  for (std::string_view file : find_model(variant)->files) paths.push_back(app.models_dir() / file);
  return paths;
}

// The row order is behaviour, not just layout: with no usable choice the first installed row wins,
// and list_models shows the rows in this order.
TEST(ModelCatalogue, HasTheThreeRowsInOrder) {
  ASSERT_EQ(MODEL_CATALOGUE.size(), 3u);
  EXPECT_EQ(MODEL_CATALOGUE[0].variant, "htdemucs");
  EXPECT_EQ(MODEL_CATALOGUE[0].label, "Standard (4 stems)");
  EXPECT_EQ(std::vector<std::string_view>(MODEL_CATALOGUE[0].files.begin(), MODEL_CATALOGUE[0].files.end()),
            std::vector<std::string_view>{"htdemucs_fp16weights.onnx"});
  EXPECT_EQ(MODEL_CATALOGUE[0].sizeMb, 158u);
  EXPECT_EQ(MODEL_CATALOGUE[1].variant, "htdemucs_ft");
  EXPECT_EQ(MODEL_CATALOGUE[1].label, "High quality (4 stems, ~4\xC3\x97 slower)");
  // This is the one row with several files, so it is the one the tests use for partly installed
  // models.
  EXPECT_EQ(
      std::vector<std::string_view>(MODEL_CATALOGUE[1].files.begin(), MODEL_CATALOGUE[1].files.end()),
      (std::vector<std::string_view>{"htdemucs_ft_drums_fp16weights.onnx", "htdemucs_ft_bass_fp16weights.onnx",
                                     "htdemucs_ft_other_fp16weights.onnx", "htdemucs_ft_vocals_fp16weights.onnx"}));
  EXPECT_EQ(MODEL_CATALOGUE[1].sizeMb, 630u);
  EXPECT_EQ(MODEL_CATALOGUE[2].variant, "htdemucs_6s");
  EXPECT_EQ(MODEL_CATALOGUE[2].label, "6 stems (+ guitar, piano)");
  EXPECT_EQ(std::vector<std::string_view>(MODEL_CATALOGUE[2].files.begin(), MODEL_CATALOGUE[2].files.end()),
            std::vector<std::string_view>{"htdemucs_6s_fp16weights.onnx"});
  EXPECT_EQ(MODEL_CATALOGUE[2].sizeMb, 131u);
}

TEST(ModelPaths, BuildPathsWithoutTouchingTheDisk) {
  AppHarness app;
  auto paths = model_paths(app.handle(), "htdemucs_ft");
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(paths.value(), paths_of(app, "htdemucs_ft"));
  // The folder is still missing after the call, so a path can be asked for before anything has
  // been downloaded.
  EXPECT_FALSE(fs::exists(app.models_dir()));

  // The name has to match exactly: capitals, a trailing space, an empty text and a mere beginning
  // of a name are refused. The error repeats the text as it was given.
  for (const char* variant : {"HTDEMUCS", "htdemucs ", "", "htdemucs_6"}) {
    auto unknown = model_paths(app.handle(), variant);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), std::string("unknown model variant: ") + variant);
  }

  // Without either variable there is no data folder to build on. The variant is a valid one, so
  // the error can only be about the folder.
  testing_support::ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  testing_support::ScopedEnv no_home("HOME", nullptr);
  auto unresolved = model_paths(app.handle(), "htdemucs");
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error(), "unknown path");
}

TEST(ModelPresence, EveryFileMustExist) {
  AppHarness app;
  EXPECT_FALSE(is_model_installed(app.handle(), "htdemucs_ft"));
  auto files = paths_of(app, "htdemucs_ft");
  // Installs three of the four files, leaving out the vocals file at index 3.
  for (size_t i = 0; i < 3; ++i) app.install_model_file(files[i].filename().native());
  EXPECT_FALSE(is_model_installed(app.handle(), "htdemucs_ft"));
  EXPECT_FALSE(installed_model_files(app.handle(), "htdemucs_ft").has_value());
  // A partial download next to the missing file does not count, since its name carries the extra
  // ".part".
  write_file(app.models_dir() / "htdemucs_ft_vocals_fp16weights.onnx.part", "partial");
  EXPECT_FALSE(is_model_installed(app.handle(), "htdemucs_ft"));

  fs::create_directories(files[3]);  // a folder of that name counts as present
  EXPECT_TRUE(is_model_installed(app.handle(), "htdemucs_ft"));
  EXPECT_EQ(installed_model_files(app.handle(), "htdemucs_ft"), files);
  EXPECT_FALSE(is_model_installed(app.handle(), "unknown"));

  // A relative XDG_DATA_HOME is not used, and without HOME nothing else can take its place. The
  // answer is then a plain false rather than an error, although the files checked above still
  // exist.
  testing_support::ScopedEnv no_data("XDG_DATA_HOME", "relative");
  testing_support::ScopedEnv no_home("HOME", nullptr);
  EXPECT_FALSE(is_model_installed(app.handle(), "htdemucs_ft"));
}

// An empty model means that none is expected to be found, and the file list must then be empty
// too. An unset override_value differs from one that holds an empty text: the latter still counts
// as an override.
struct ResolveCase {
  const char* name;
  std::vector<std::string_view> installed;
  Settings settings;
  std::optional<std::string> override_value;  // "REZAZ_MODEL"; "@" stands for the temporary root
  std::string model;
  bool gpu;
};

void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.name; }

class ResolveModel : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveModel, ChoosesFilesNameAndGpuWish) {
  const auto& c = GetParam();
  AppHarness app;
  for (auto variant : c.installed) install(app, variant);
  std::optional<std::string> override_value = c.override_value;
  // The temporary root is known only at run time, so the table marks it with "@". For example,
  // "@/a/.." becomes the root followed by "/a/..", while "/" and the empty text pass unchanged.
  if (override_value && override_value->starts_with("@"))
    override_value = app.root().native() + override_value->substr(1);
  // Rows without an override pass a null pointer, so a REZAZ_MODEL in the tester's own environment
  // does not decide the result.
  testing_support::ScopedEnv env("REZAZ_MODEL", override_value ? override_value->c_str() : nullptr);

  const ResolvedModel resolved = resolve_model(app.handle(), c.settings);
  EXPECT_EQ(resolved.model, c.model);
  EXPECT_EQ(resolved.gpu, c.gpu);
  // This branch has to come first: an override may end in the name of a variant, such as
  // "@/htdemucs", and its one file is still the given path and not the catalogue's. The path is
  // taken as it is, and nothing is created there in these cases.
  if (override_value)
    EXPECT_EQ(resolved.files, std::vector<fs::path>{fs::path(*override_value)});
  else if (c.model.empty())
    EXPECT_TRUE(resolved.files.empty());
  else
    EXPECT_EQ(resolved.files, paths_of(app, c.model));
}

const std::vector<std::string_view> kAll = {"htdemucs", "htdemucs_ft", "htdemucs_6s"};

// A choice that is unknown or not installed falls back to the first installed row: with
// htdemucs_6s and htdemucs_ft present, htdemucs_ft wins because it stands earlier in the
// catalogue, whatever the order of installing. An override takes its name from the last part of
// the path, ignoring a trailing slash. The empty path, "/" and one ending in ".." give no such
// name and are shown as "env override". A byte that is not UTF-8 becomes U+FFFD in the name, but
// the file path keeps it. The gpu setting applies to overrides as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveModel,
    ::testing::Values(
        ResolveCase{"nothing_installed", {}, Settings{"htdemucs", {}, {}}, {}, "", true},
        ResolveCase{"chosen_variant", kAll, Settings{"htdemucs_ft", {}, {}}, {}, "htdemucs_ft", true},
        ResolveCase{"chosen_missing_falls_back", {"htdemucs"}, Settings{"htdemucs_6s", {}, {}}, {}, "htdemucs", true},
        ResolveCase{"unknown_choice_passed_over", {"htdemucs_6s"}, Settings{"nope", {}, {}}, {}, "htdemucs_6s", true},
        ResolveCase{
            "capitals_are_unknown", {"htdemucs", "htdemucs_6s"}, Settings{"HTDEMUCS_6S", {}, {}}, {}, "htdemucs", true},
        ResolveCase{
            "first_installed_in_catalogue_order", {"htdemucs_6s", "htdemucs_ft"}, Settings{}, {}, "htdemucs_ft", true},
        ResolveCase{"gpu_off", {"htdemucs"}, Settings{{}, "off", {}}, {}, "htdemucs", false},
        ResolveCase{"gpu_off_in_capitals_prefers_gpu", {"htdemucs"}, Settings{{}, "OFF", {}}, {}, "htdemucs", true},
        ResolveCase{"gpu_empty_prefers_gpu", {}, Settings{{}, "", {}}, {}, "", true},
        ResolveCase{"override_full_path", kAll, Settings{"htdemucs", "off", {}}, "@/elsewhere/my-model.onnx",
                    "my-model.onnx", false},
        ResolveCase{"override_named_like_a_variant", {}, Settings{}, "@/htdemucs", "htdemucs", true},
        ResolveCase{"override_trailing_slash", {}, Settings{}, "@/folder/model.onnx/", "model.onnx", true},
        ResolveCase{"override_empty", kAll, Settings{}, "", "env override", true},
        ResolveCase{"override_root", {}, Settings{}, "/", "env override", true},
        ResolveCase{"override_parent", {}, Settings{}, "@/a/..", "env override", true},
        ResolveCase{"override_invalid_utf8", {}, Settings{}, "@/m\xFF.onnx", "m\xEF\xBF\xBD.onnx", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The two flags have different sources: installed comes from the files on disk, active from
// comparing the engine record's model name with the variant.
TEST(ListModels, ShowsInstalledAndActiveRows) {
  AppHarness app;
  auto none = app.call("list_models");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.body,
            "[{\"variant\":\"htdemucs\",\"label\":\"Standard (4 stems)\",\"sizeMb\":158,\"installed\":false,"
            "\"active\":false},{\"variant\":\"htdemucs_ft\",\"label\":\"High quality (4 stems, ~4\xC3\x97 "
            "slower)\",\"sizeMb\":630,\"installed\":false,\"active\":false},{\"variant\":\"htdemucs_6s\",\"label\":"
            "\"6 stems (+ guitar, piano)\",\"sizeMb\":131,\"installed\":false,\"active\":false}]");

  install(app, "htdemucs");
  install(app, "htdemucs_6s");
  app.state().engine.set(EngineInfo{"htdemucs_6s", true});
  auto rows = app.call("list_models").json();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["installed"], true);
  // Installed but not active, because the engine record names the 6-stem model.
  EXPECT_EQ(rows[0]["active"], false);
  EXPECT_EQ(rows[1]["installed"], false);
  EXPECT_EQ(rows[2]["installed"], true);
  EXPECT_EQ(rows[2]["active"], true);

  app.state().engine.set(EngineInfo{"my-model.onnx", true});  // an override is never a row
  for (const auto& row : app.call("list_models").json()) EXPECT_EQ(row["active"], false);
}

// Returns an empty Reload unless there is exactly one. The fatal ASSERT macros cannot be used in a
// function that returns a value, and indexing an empty vector would be undefined, so the count is
// checked twice.
WorkerMessage::Reload only_reload(AppHarness& app) {
  auto reloads = app.take_worker_messages_of<WorkerMessage::Reload>();
  EXPECT_EQ(reloads.size(), 1u);
  return reloads.size() == 1 ? reloads[0] : WorkerMessage::Reload{};
}

TEST(ApplyModel, RecordsTheChoiceThenSendsAReload) {
  AppHarness app;
  install(app, "htdemucs_6s");
  // No variant is chosen, so the only installed model is found by the fallback, while the gpu wish
  // still comes from these settings.
  app.state().current_settings.set(Settings{{}, "off", {}});
  ASSERT_TRUE(apply_model(app.handle(), app.state()).ok());
  EXPECT_EQ(app.state().engine.get().model, "htdemucs_6s");
  EXPECT_FALSE(app.state().engine.get().gpuRequested);
  auto reload = only_reload(app);
  EXPECT_EQ(reload.files, paths_of(app, "htdemucs_6s"));
  EXPECT_FALSE(reload.gpu);

  app.drop_worker_receiver();
  // The default settings ask for the GPU, whereas the first call recorded false. Finding true
  // below therefore proves that the second choice was recorded before the send failed.
  app.state().current_settings.set(Settings{});
  auto failed = apply_model(app.handle(), app.state());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "separation worker is not running");
  EXPECT_TRUE(app.state().engine.get().gpuRequested);  // the choice is recorded all the same
}

TEST(SetActiveModel, RefusesUnknownAndMissingModels) {
  AppHarness app;
  install(app, "htdemucs");
  // Puts three of the four files in place: a partly downloaded model is refused like one that is
  // not there at all.
  for (auto files = paths_of(app, "htdemucs_ft"); const auto& file : std::vector(files.begin(), files.begin() + 3))
    app.install_model_file(file.filename().native());

  auto unknown = app.call("set_active_model", {{"variant", "HTDEMUCS"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.body, "unknown model variant: HTDEMUCS");
  auto missing = app.call("set_active_model", {{"variant", "htdemucs_ft"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "that model is not downloaded yet");
  // Both refusals come before the first change, so there is no settings file, the memory still
  // holds the defaults and the worker was sent nothing.
  EXPECT_FALSE(fs::exists(app.settings_file()));
  EXPECT_EQ(app.state().current_settings.get(), Settings{});
  EXPECT_TRUE(app.take_worker_messages().empty());
}

TEST(SetActiveModel, SavesTheVariantKeepingTheFileAndReloadsEvenWhenActive) {
  AppHarness app;
  install(app, "htdemucs_ft");
  // The file and the memory disagree on gpu and analytics. The results below show that the variant
  // is put into each of them separately: the file keeps "off" and false, the memory keeps "auto"
  // and true.
  write_file(app.settings_file(), R"({"gpu":"off","analytics":false,"extra":1})");
  app.state().engine.set(EngineInfo{"htdemucs_ft", true});
  app.state().current_settings.set(Settings{{}, "auto", true});

  auto outcome = app.call("set_active_model", {{"variant", "htdemucs_ft"}});
  ASSERT_TRUE(outcome.ok) << outcome.body;
  EXPECT_EQ(outcome.body, "null");
  EXPECT_EQ(load_settings(app.handle()), (Settings{"htdemucs_ft", "off", false}));
  EXPECT_EQ(app.state().current_settings.get(), (Settings{"htdemucs_ft", "auto", true}));
  // The model was active already and a reload is sent all the same, unlike in set_settings, where
  // an unchanged gpu text sends none.
  auto reload = only_reload(app);
  EXPECT_EQ(reload.files, paths_of(app, "htdemucs_ft"));
  // True because the gpu wish is taken from the memory, which says "auto", and not from the file,
  // which says "off".
  EXPECT_TRUE(reload.gpu);
}

TEST(SetActiveModel, UnreadableFileIsReplacedByTheVariantAlone) {
  AppHarness app;
  install(app, "htdemucs_6s");
  // A gpu of the wrong type makes the whole record unreadable, so the save starts from the
  // defaults and writes null for the other two members. The memory is not rebuilt from the file
  // and keeps "off" and false.
  write_file(app.settings_file(), R"({"gpu":5})");
  app.state().current_settings.set(Settings{{}, "off", false});
  ASSERT_TRUE(app.call("set_active_model", {{"variant", "htdemucs_6s"}}).ok);
  EXPECT_EQ(app_testing::read_file(app.settings_file()),
            "{\n  \"modelVariant\": \"htdemucs_6s\",\n  \"gpu\": null,\n  \"analytics\": null\n}");
  EXPECT_EQ(app.state().current_settings.get(), (Settings{"htdemucs_6s", "off", false}));
  EXPECT_EQ(app.state().engine.get().model, "htdemucs_6s");
  EXPECT_FALSE(app.state().engine.get().gpuRequested);
}

TEST(SetActiveModel, FailedSaveChangesNothingElse) {
  AppHarness app;
  install(app, "htdemucs");
  // A plain file stands where a parent of the settings folder belongs, so the folder cannot be
  // made and the save fails.
  write_file(app.root() / "config", "not a folder");
  app.state().engine.set(EngineInfo{"", true});
  auto outcome = app.call("set_active_model", {{"variant", "htdemucs"}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.body, os_error_text(ENOTDIR));
  // Saving is the first change, so its failure leaves the memory, the engine record and the worker
  // queue as they were.
  EXPECT_EQ(app.state().current_settings.get(), Settings{});
  EXPECT_EQ(app.state().engine.get().model, "");
  EXPECT_TRUE(app.take_worker_messages().empty());
}

// Sending is the last step. The error reaches the caller, but the file, the memory and the engine
// record already hold the new variant and are not rolled back.
TEST(SetActiveModel, WorkerGoneAfterTheChoiceIsStored) {
  AppHarness app;
  install(app, "htdemucs");
  app.drop_worker_receiver();
  auto outcome = app.call("set_active_model", {{"variant", "htdemucs"}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.body, "separation worker is not running");
  EXPECT_EQ(load_settings(app.handle()).modelVariant, "htdemucs");
  EXPECT_EQ(app.state().current_settings.get().modelVariant, "htdemucs");
  EXPECT_EQ(app.state().engine.get().model, "htdemucs");
}

}  // namespace
