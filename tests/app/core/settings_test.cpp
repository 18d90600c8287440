/*
 * Checks how the settings record is read from its file, saved again and converted to and from
 * JSON. Loading has no error result: a file that is missing, malformed or not a regular file gives
 * the default record. Saving does return an error text, and the failures tried here leave the old
 * content in place. Converting a command argument is strict and names the wrong type. Loads that
 * could block and saves that need another umask or user run in a child process, so the test
 * program itself is not affected.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "child_process.h"
#include "os_error.h"
#include "settings.h"
#include "nested_json.h"

namespace {

using testing_support::nested_arrays;

using app_testing::AppHarness;
using app_testing::FileSizeLimit;
using app_testing::read_file;
using app_testing::write_file;
using testing_support::run_in_child;
using testing_support::run_unprivileged;

// Sorted because the directory iterator gives no fixed order. Hidden files are listed too, so a
// temporary file left behind by a save would show up.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Where the content is refused as a whole, expected is the default record, the same as for an
// empty file.
struct FileCase {
  const char* name;
  std::string content;
  Settings expected;
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class SettingsFileReading : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFileReading, LoadsTheRecordOrTheDefault) {
  AppHarness app;
  write_file(app.settings_file(), GetParam().content);
  EXPECT_EQ(load_settings(app.handle()), GetParam().expected);
}

// No member is absent, and analytics is false rather than true, so a load that fell back to the
// defaults cannot be mistaken for this record.
const Settings kAllSet{"htdemucs_6s", "off", false};


// A fault in a key the record reads discards everything: a gpu of 1 loses the valid variant too,
// and a second "gpu" does so even with the same value. Unknown keys are more free: "GPU" may hold
// a number, since key names are case-sensitive, and "extra" may repeat a key inside. Nesting is
// limited even there: 500 arrays under an unknown key pass, 600 do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileReading,
    ::testing::Values(
        FileCase{"all_members", R"({"modelVariant":"htdemucs_6s","gpu":"off","analytics":false})", kAllSet},
        FileCase{"any_order_and_white_space",
                 "\n\t{ \"analytics\" : false ,\"gpu\":\"off\",\r\n\"modelVariant\":"
                 "\"htdemucs_6s\"}  \n\n",
                 kAllSet},
        FileCase{"nulls_are_absent", R"({"modelVariant":null,"gpu":null,"analytics":null})", Settings{}},
        FileCase{"missing_keys_are_absent", R"({"gpu":"auto"})", Settings{{}, "auto", {}}},
        FileCase{"unknown_and_miscased_keys_skipped",
                 R"({"ModelVariant":"htdemucs","modelVariant":"htdemucs_ft","extra":{"a":1,"a":2},"GPU":3})",
                 Settings{"htdemucs_ft", {}, {}}},
        FileCase{"any_text_kept_unchanged", R"({"modelVariant":"Ünknown \"x\"","gpu":""})",
                 Settings{"\xC3\x9Cnknown \"x\"", "", {}}},
        FileCase{"gpu_of_wrong_type_discards_all", R"({"modelVariant":"htdemucs","gpu":1,"analytics":true})",
                 Settings{}},
        FileCase{"analytics_as_text_discards_all", R"({"modelVariant":"htdemucs","analytics":"yes"})", Settings{}},
        FileCase{"duplicate_key_discards_all", R"({"modelVariant":"htdemucs","gpu":"off","gpu":"off"})", Settings{}},
        FileCase{"byte_order_mark_discards_all", "\xEF\xBB\xBF{\"gpu\":\"off\"}", Settings{}},
        FileCase{"empty_file", "", Settings{}}, FileCase{"text_after_the_object", R"({"gpu":"off"} x)", Settings{}},
        FileCase{"two_objects", R"({"gpu":"off"}{})", Settings{}}, FileCase{"not_an_object", R"(["off"])", Settings{}},
        FileCase{"invalid_utf8", "{\"gpu\":\"o\xFF\"}", Settings{}},
        FileCase{"truncated", R"({"modelVariant":"htde)", Settings{}},
        // Keys the record does not know are skipped whatever valid JSON they hold, even a number
        // beyond the range of a double; only the keys it reads are checked.
        FileCase{"unknown_key_beyond_double_range",
                 R"({"modelVariant":"htdemucs_6s","gpu":"off","analytics":false,"note":1e400})", kAllSet},
        FileCase{"deep_in_an_unknown_key_beyond_double_range",
                 R"({"x":[{"gpu":-1E999}],"modelVariant":"htdemucs_6s","gpu":"off","analytics":false})", kAllSet},
        FileCase{"known_key_beyond_double_range", R"({"modelVariant":"htdemucs","gpu":1e400})", Settings{}},
        FileCase{"unknown_key_nested_within_the_bound",
                 R"({"modelVariant":"htdemucs_6s","gpu":"off","analytics":false,"x":)" + nested_arrays(500) + "}",
                 kAllSet},
        // Nesting beyond the bound is refused before anything is built from it.
        FileCase{"hundred_thousand_nested_arrays", nested_arrays(100000), Settings{}},
        FileCase{"unknown_key_nested_beyond_the_bound",
                 R"({"modelVariant":"htdemucs_6s","gpu":"off","analytics":false,"x":)" + nested_arrays(600) + "}",
                 Settings{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, MissingFileOrFolderGivesTheDefault) {
  AppHarness app;
  EXPECT_EQ(load_settings(app.handle()), Settings{});
  std::filesystem::create_directories(app.settings_file());  // a folder where the file belongs
  EXPECT_EQ(load_settings(app.handle()), Settings{});
}

TEST(SettingsFile, NamedPipeOrDeviceGivesTheDefaultAtOnce) {
  AppHarness app;
  std::filesystem::create_directories(app.config_dir());
  ASSERT_EQ(::mkfifo(app.settings_file().c_str(), 0600), 0);
  // Opening a pipe for reading normally waits until someone opens it for writing, and nobody does
  // here. The child process keeps such a wait from holding up the whole test program.
  const auto piped = run_in_child([&] { return settings_pretty_text(load_settings(app.handle())); }, 10);
  EXPECT_EQ(piped, settings_pretty_text(Settings{})) << "the load waited for a writer";

  std::filesystem::remove(app.settings_file());
  // /dev/zero never reaches an end, so reading it to the end would not finish. It sits behind a
  // symbolic link, so the kind of file has to be judged by the link's target.
  std::filesystem::create_symlink("/dev/zero", app.settings_file());
  const auto endless = run_in_child([&] { return settings_pretty_text(load_settings(app.handle())); }, 10);
  EXPECT_EQ(endless, settings_pretty_text(Settings{})) << "the load read on through a device";
}

// The exact form is two spaces of indent, null for an absent member and no newline at the end.
TEST(SettingsFile, SavesThePrettyFormByteForByte) {
  AppHarness app;
  ASSERT_TRUE(save_settings(app.handle(), Settings{"htdemucs", "off", {}}).ok());
  EXPECT_EQ(read_file(app.settings_file()),
            "{\n  \"modelVariant\": \"htdemucs\",\n  \"gpu\": \"off\",\n  \"analytics\": null\n}");

  ASSERT_TRUE(save_settings(app.handle(), Settings{"m\xC3\xBC\"\\", {}, true}).ok());
  EXPECT_EQ(read_file(app.settings_file()),
            "{\n  \"modelVariant\": \"m\xC3\xBC\\\"\\\\\",\n  \"gpu\": null,\n  \"analytics\": true\n}");
  EXPECT_EQ(load_settings(app.handle()), (Settings{"m\xC3\xBC\"\\", {}, true}));
}

TEST(SettingsFile, SaveCreatesMissingFoldersAndLeavesNoTemporaryFile) {
  AppHarness app;
  ASSERT_FALSE(std::filesystem::exists(app.config_dir()));
  ASSERT_TRUE(save_settings(app.handle(), Settings{{}, {}, false}).ok());
  // One entry means that the save made the folder and cleaned up whatever it used on the way.
  EXPECT_EQ(folder_entries(app.config_dir()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(load_settings(app.handle()), (Settings{{}, {}, false}));
}

TEST(SettingsFile, FailedWriteLeavesTheOldFileIntact) {
  AppHarness app;
  ASSERT_TRUE(save_settings(app.handle(), kAllSet).ok());
  const std::string old_content = read_file(app.settings_file());

  Result<void, std::string> saved;
  {
    // Ten bytes above the old size are not nearly enough for a variant of 200 characters, so the
    // write fails for lack of room.
    FileSizeLimit limit(old_content.size() + 10);
    saved = save_settings(app.handle(), Settings{std::string(200, 'x'), {}, {}});
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), os_error_text(EFBIG));
  // The old content is still complete, so the new record was not written over it in place before
  // the failure. The check after it shows that no partial file stays in the folder either.
  EXPECT_EQ(read_file(app.settings_file()), old_content);
  EXPECT_EQ(folder_entries(app.config_dir()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, FolderThatCannotBeMadeGivesTheFileSystemError) {
  AppHarness app;
  // Here a parent of the config folder is a file, so the path cannot be followed and the error is
  // ENOTDIR.
  write_file(app.root() / "config", "a file where the config folder should be");
  auto saved = save_settings(app.handle(), kAllSet);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), os_error_text(ENOTDIR));

  std::filesystem::remove(app.root() / "config");
  // Now the parent is fine and the config folder's own name is taken by a file, which gives a
  // different error, EEXIST.
  write_file(app.config_dir(), "a file that is the config folder itself");
  saved = save_settings(app.handle(), kAllSet);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "File exists (os error 17)");
}

TEST(SettingsFile, UnresolvableConfigFolder) {
  AppHarness app;
  testing_support::ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
  // A relative HOME is not accepted as a base. Without a folder there is no path, so loading gives
  // the defaults, but saving has to report it because the settings would otherwise be lost
  // unnoticed.
  testing_support::ScopedEnv no_home("HOME", "relative/home");
  EXPECT_FALSE(settings_path(app.handle()).has_value());
  EXPECT_EQ(load_settings(app.handle()), Settings{});
  auto saved = save_settings(app.handle(), kAllSet);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "cannot resolve the app config directory");
}

TEST(SettingsFile, SymbolicLinkIsWrittenThrough) {
  AppHarness app;
  const auto target = app.root() / "dotfiles" / "rezaz-settings.json";
  write_file(target, "{}");
  std::filesystem::create_directories(app.config_dir());
  std::filesystem::create_symlink(target, app.settings_file());

  ASSERT_TRUE(save_settings(app.handle(), kAllSet).ok());
  // Renaming a new file onto the link's own path would turn the link into a plain file and leave
  // the target with its old "{}". The save has to resolve the link and write the target.
  EXPECT_TRUE(std::filesystem::is_symlink(app.settings_file()));
  EXPECT_EQ(load_settings(app.handle()), kAllSet);
  EXPECT_EQ(read_file(target), settings_pretty_text(kAllSet));
}

// As an ordinary user: root passes every permission check.
TEST(SettingsFile, ReadOnlyFileIsNotReplacedButAFolderThatIsIsNoObstacle) {
  AppHarness app;
  ASSERT_TRUE(save_settings(app.handle(), kAllSet).ok());
  testing_support::open_to_unprivileged(app.root());
  // The user needs to own these, so that the modes set further down decide what the save may do.
  for (const auto& path : {app.root() / "config", app.config_dir(), app.settings_file()})
    testing_support::give_to_unprivileged(path);
  // Gives "ok" or the error text as one string, so a single comparison covers success and failure.
  const auto save_as_user = [&](const Settings& settings) {
    return run_unprivileged([&] {
      auto saved = save_settings(app.handle(), settings);
      return saved ? std::string("ok") : saved.error();
    });
  };

  ::chmod(app.settings_file().c_str(), 0444);
  // Replacing a file by a rename needs write permission on the folder, not on the file, so a
  // read-only file would be lost without a check of its own. The save must refuse it and leave the
  // content alone.
  EXPECT_EQ(save_as_user(Settings{}), os_error_text(EACCES));
  EXPECT_EQ(load_settings(app.handle()), kAllSet);

  // A writable file in a folder where no file can be made is written in place, as a plain write would.
  ::chmod(app.settings_file().c_str(), 0644);
  ::chmod(app.config_dir().c_str(), 0555);
  // Mode 0555 on the folder rules out a new temporary file, so a save that knew only that way
  // would fail here although the file itself may be written.
  EXPECT_EQ(save_as_user(Settings{"htdemucs", {}, {}}), "ok");
  EXPECT_EQ(load_settings(app.handle()), (Settings{"htdemucs", {}, {}}));
  ::chmod(app.config_dir().c_str(), 0755);
  EXPECT_EQ(folder_entries(app.config_dir()), std::vector<std::string>{"settings.json"});
}

// The expected mode is 0666 without the bits of the umask: 022 gives 0644, 002 gives 0664 and 077
// gives 0600. A temporary file made with a fixed private mode and then renamed would miss the
// first two.
TEST(SettingsFile, NewFileGetsThePlainWriteMode) {
  for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
    // A new harness for each mask, since a file that already exists would keep its mode instead of
    // taking one from the umask.
    AppHarness app;
    // The umask belongs to the whole process, so it is changed in a child and the other tests keep
    // theirs.
    const auto saved = run_in_child([&] {
      ::umask(mask);
      return save_settings(app.handle(), kAllSet).ok() ? "ok" : "failed";
    });
    ASSERT_EQ(saved, "ok");
    EXPECT_EQ(std::filesystem::status(app.settings_file()).permissions(), std::filesystem::perms(0666 & ~mask))
        << "umask " << std::oct << mask;
  }
}

TEST(SettingsFile, SaveRemovesTemporaryFilesThatAKilledSaveLeft) {
  AppHarness app;
  for (const char* name : {".settings.json.rezaz-0123456789ab", ".settings.json.rezaz-a1b2c3d4e5f6"})
    write_file(app.config_dir() / name, "{");
  // The name begins like the leftovers but lacks their "rezaz-" part, so the cleanup must not take
  // it.
  write_file(app.config_dir() / ".settings.json.backup", "the user's own");
  ASSERT_TRUE(save_settings(app.handle(), kAllSet).ok());
  EXPECT_EQ(folder_entries(app.config_dir()), (std::vector<std::string>{".settings.json.backup", "settings.json"}));
}

TEST(SettingsFile, ReplacedFileKeepsItsMode) {
  AppHarness app;
  ASSERT_TRUE(save_settings(app.handle(), kAllSet).ok());
  // With a usual umask of 022 a new file would get 0644, so finding 0640 after the save shows that
  // the mode was carried over from the old file.
  std::filesystem::permissions(app.settings_file(), std::filesystem::perms(0640));
  ASSERT_TRUE(save_settings(app.handle(), Settings{}).ok());
  EXPECT_EQ(std::filesystem::status(app.settings_file()).permissions(), std::filesystem::perms(0640));
}

// The error is compared as a whole, so its wording is part of what callers can rely on.
struct ArgumentCase {
  const char* name;
  nlohmann::json value;
  std::string error;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class SettingsArgumentReading : public ::testing::TestWithParam<ArgumentCase> {};

// Unlike loading a file, where a wrong type silently gives the defaults, converting an argument
// has to fail and say what was found and what was expected.
TEST_P(SettingsArgumentReading, NamesTheFault) {
  auto read = settings_from_json(GetParam().value);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), GetParam().error);
}

// A wrong value as a whole is measured against the struct, a wrong member against that member's
// type. The nested braces build JSON objects: {{"gpu", 1}} is an object with one key, not an
// array.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsArgumentReading,
    ::testing::Values(
        ArgumentCase{"text", "off", "invalid type: string \"off\", expected struct Settings"},
        ArgumentCase{"number", 3, "invalid type: integer `3`, expected struct Settings"},
        ArgumentCase{"null", nullptr, "invalid type: null, expected struct Settings"},
        ArgumentCase{"array", nlohmann::json::array(), "invalid type: sequence, expected struct Settings"},
        ArgumentCase{"gpu_number", {{"gpu", 1}}, "invalid type: integer `1`, expected a string"},
        ArgumentCase{"analytics_text", {{"analytics", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
        ArgumentCase{
            "variant_float", {{"modelVariant", 1.5}}, "invalid type: floating point `1.5`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Absent members are written as null and not left out, so a reader finds the same three keys in
// the same order whatever is set.
TEST(SettingsJson, AlwaysWritesAllThreeKeysInOrder) {
  EXPECT_EQ(settings_to_json(Settings{}).dump(), R"({"modelVariant":null,"gpu":null,"analytics":null})");
  EXPECT_EQ(settings_to_json(kAllSet).dump(), R"({"modelVariant":"htdemucs_6s","gpu":"off","analytics":false})");
  // An absent analytics value counts as on; the explicit false in kAllSet turns it off.
  EXPECT_TRUE(analytics_enabled(Settings{}));
  EXPECT_FALSE(analytics_enabled(kAllSet));
}

}  // namespace
