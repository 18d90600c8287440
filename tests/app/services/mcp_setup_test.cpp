/*
 * Tests how the app registers its helper program in the Claude config file, with real files below
 * a temporary folder. The fixture points APPDATA there and puts a fake rezaz-mcp beside the
 * executable, so a test decides what is present by creating the Claude folder, writing a config or
 * deleting the helper. It then calls mcp_info, mcp_add_claude or mcp_remove_claude and compares
 * messages and what is left on disk. Adding needs the helper, a config path and the Claude folder,
 * checked in that order.
 */
#include "mcp_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app_harness.h"
#include "child_process.h"
#include "json_form.h"
#include "recording_handle.h"
#include "service_test_support.h"
#include "temp_dir.h"
#include "nested_json.h"

namespace {

using testing_support::nested_arrays;

using testing_support::folder_entries;
using testing_support::NoConfigFolder;
using testing_support::read_file;
using testing_support::RecordingHandle;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;


// Also expected where the file cannot be parsed or is no regular file, not just for a JSON value
// of another type.
const std::string kNotAnObject = "claude_desktop_config.json is not a JSON object; not touching it";
const std::string kServersNotAnObject = "the mcpServers entry in claude_desktop_config.json is not an object";

class McpSetupTest : public ::testing::Test {
 protected:
  // appdata_env_ is declared below appdata_ because it is built from that path; members start in
  // declaration order whatever is written here. The Claude folder is left out, so a test without
  // install_claude() sees no installation.
  McpSetupTest() : appdata_env_("APPDATA", appdata_.c_str()) {
    std::filesystem::create_directories(bin_);
    write_file(sidecar(), "#!/bin/sh\n");
    app_.set_executable_dir(bin_);
  }

  std::filesystem::path sidecar() const { return bin_ / "rezaz-mcp"; }
  std::filesystem::path claude_dir() const { return appdata_ / "Claude"; }
  std::filesystem::path config() const { return claude_dir() / "claude_desktop_config.json"; }
  // The folder alone stands for an installation; the config file is a separate matter, which
  // adding creates.
  void install_claude() { std::filesystem::create_directories(claude_dir()); }
  std::string snippet() const { return mcp_snippet(sidecar().string()); }

  TempDir temp_;
  std::filesystem::path bin_ = temp_.path() / "bin";
  std::filesystem::path appdata_ = temp_.path() / "AppData";
  ScopedEnv appdata_env_;
  RecordingHandle app_;
};

// --- the pretty form ---------------------------------------------------------------------------

TEST(PrettyJson, SnippetIsSevenLinesByteForByte) {
  EXPECT_EQ(mcp_snippet("/opt/rezaz/rezaz-mcp"),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"rovoroduv-stems\": {\n"
            "      \"command\": \"/opt/rezaz/rezaz-mcp\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(mcp_snippet(R"(C:\Apps\Rezaz\rezaz-mcp)"),
            "{\n  \"mcpServers\": {\n    \"rovoroduv-stems\": {\n      \"command\": "
            R"("C:\\Apps\\Rezaz\\rezaz-mcp")"
            "\n    }\n  }\n}");
}

TEST(PrettyJson, SortsKeysByTheirBytesAndEscapesOnlyWhatJsonNeeds) {
  auto document = nlohmann::json::parse(
      R"({"b":[1,{"y":null,"x":true}],"a":{},"Z":[],"\u00e9":"caf\u00e9 \"q\" \\ \n\u0001/","n":[-3,1.5,12345678901234567890]})");
  EXPECT_EQ(sorted_pretty_json(document),
            "{\n"
            "  \"Z\": [],\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": true,\n"
            "      \"y\": null\n"
            "    }\n"
            "  ],\n"
            "  \"n\": [\n"
            "    -3,\n"
            "    1.5,\n"
            "    12345678901234567890\n"
            "  ],\n"
            "  \"\xC3\xA9\": \"caf\xC3\xA9 \\\"q\\\" \\\\ \\n\\u0001/\"\n"
            "}");
}

// --- where things are --------------------------------------------------------------------------

TEST_F(McpSetupTest, SidecarMustBeAFileBesideTheExecutable) {
  EXPECT_EQ(sidecar_path(app_), sidecar());

  std::filesystem::remove(sidecar());
  std::filesystem::create_directories(sidecar());
  EXPECT_EQ(sidecar_path(app_), std::nullopt) << "a folder of that name does not count";

  std::filesystem::remove(sidecar());
  write_file(temp_.path() / "real-mcp", "");
  // The answer is the path of the link, not of its target: the target has to exist but is not what
  // gets reported.
  std::filesystem::create_symlink(temp_.path() / "real-mcp", sidecar());
  EXPECT_EQ(sidecar_path(app_), sidecar()) << "a link to a file counts";

  std::filesystem::remove(temp_.path() / "real-mcp");
  EXPECT_EQ(sidecar_path(app_), std::nullopt) << "a dangling link does not";
}

TEST_F(McpSetupTest, ConfigPathComesFromAppDataThenTheConfigFolder) {
  EXPECT_EQ(claude_config_path(), config());
  // With APPDATA out of the way the lookup moves on to XDG_CONFIG_HOME, which the fixture's value
  // would otherwise keep from being used.
  ScopedEnv no_appdata("APPDATA", nullptr);
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (temp_.path() / "xdg").c_str());
    EXPECT_EQ(claude_config_path(), temp_.path() / "xdg" / "Claude" / "claude_desktop_config.json");
  }
  // With APPDATA, XDG_CONFIG_HOME and HOME all gone there is nothing to build a path from, and the
  // result is empty rather than a relative path.
  ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(claude_config_path(), std::nullopt);
}

// --- mcp_info ----------------------------------------------------------------------------------

TEST_F(McpSetupTest, InfoReportsWhatIsThere) {
  // Compared as text through ordered_json, so the order of the keys is checked as well.
  EXPECT_EQ(compact_json(mcp_info_json(mcp_info(app_))),
            nlohmann::ordered_json({{"exe", sidecar().string()},
                                    {"claudeInstalled", false},
                                    {"claudeConfigured", false},
                                    {"snippet", snippet()}})
                .dump());

  install_claude();
  write_file(config(), R"({"mcpServers":{"rovoroduv-stems":null}})");
  auto info = mcp_info(app_);
  EXPECT_TRUE(info.claudeInstalled);
  EXPECT_TRUE(info.claudeConfigured) << "whatever the entry holds";

  // exe and snippet go null together, since the snippet needs the helper's path. The two Claude
  // flags do not depend on it.
  std::filesystem::remove(sidecar());
  EXPECT_EQ(compact_json(mcp_info_json(mcp_info(app_))),
            R"({"exe":null,"claudeInstalled":true,"claudeConfigured":true,"snippet":null})");

  NoConfigFolder none;
  EXPECT_EQ(compact_json(mcp_info_json(mcp_info(app_))),
            R"({"exe":null,"claudeInstalled":false,"claudeConfigured":false,"snippet":null})");
}

// --- adding ------------------------------------------------------------------------------------

TEST_F(McpSetupTest, AddCreatesTheFileAsTheSnippetAndIsStableWhenRepeated) {
  install_claude();
  ASSERT_TRUE(mcp_add_claude(app_).ok());
  EXPECT_EQ(read_file(config()), mcp_info(app_).snippet);
  EXPECT_TRUE(mcp_info(app_).claudeConfigured);
  ASSERT_TRUE(mcp_add_claude(app_).ok());
  EXPECT_EQ(read_file(config()), snippet());
  EXPECT_EQ(folder_entries(claude_dir()), std::set<std::string>{"claude_desktop_config.json"});
}

TEST_F(McpSetupTest, AddReplacesTheEntryWholeAndKeepsEverythingElseSorted) {
  install_claude();
  // The old entry's "args" must vanish with its "command": merging would start the new program
  // with arguments meant for the old one. The "zeta" server and the unrelated keys survive, in
  // byte order.
  write_file(config(), R"({"b": 1, "a": {"k": [true]}, "mcpServers": {"zeta": {"command": "z"},
    "rovoroduv-stems": {"command": "old", "args": ["--x"]}}})");
  ASSERT_TRUE(mcp_add_claude(app_).ok());
  EXPECT_EQ(read_file(config()), "{\n"
                                 "  \"a\": {\n"
                                 "    \"k\": [\n"
                                 "      true\n"
                                 "    ]\n"
                                 "  },\n"
                                 "  \"b\": 1,\n"
                                 "  \"mcpServers\": {\n"
                                 "    \"rovoroduv-stems\": {\n"
                                 "      \"command\": \"" +
                                     sidecar().string() +
                                     "\"\n"
                                     "    },\n"
                                     "    \"zeta\": {\n"
                                     "      \"command\": \"z\"\n"
                                     "    }\n"
                                     "  }\n"
                                     "}");
}

TEST_F(McpSetupTest, AddPutsMcpServersAfterTheOtherKeys) {
  install_claude();
  write_file(config(), R"({"b":"x","a":"y"})");
  ASSERT_TRUE(mcp_add_claude(app_).ok());
  // ordered_json keeps the order in the file; nlohmann::json sorts keys itself and would hide a
  // wrong one. "mcpServers" also comes last by byte order here, because "m" sorts after "a" and
  // "b".
  auto written = nlohmann::ordered_json::parse(*read_file(config()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "mcpServers"}));
}

TEST_F(McpSetupTest, AddChecksInOrderAndTouchesNothingOnFailure) {
  std::filesystem::remove(sidecar());
  {
    // Helper and config path are both missing here, and the message about the helper wins, which
    // fixes the order of the checks.
    NoConfigFolder none;
    auto added = mcp_add_claude(app_);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), "rezaz-mcp was not found next to the app. Reinstalling fixes this.");
  }
  write_file(sidecar(), "");
  {
    NoConfigFolder none;
    auto added = mcp_add_claude(app_);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), "cannot resolve %APPDATA%");
    // Removing takes no app handle and so does not depend on the helper, yet it fails in the same
    // way without a config path.
    auto removed = mcp_remove_claude();
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), "cannot resolve %APPDATA%");
  }
  auto added = mcp_add_claude(app_);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(),
            "Claude Desktop does not seem to be installed (no Claude folder in AppData). Install it from "
            "claude.ai/download, or use the config snippet with another MCP client.");
  EXPECT_FALSE(std::filesystem::exists(claude_dir())) << "the Claude folder is never created";
}

// Documents that are not an object with an object "mcpServers": nothing writes them.
struct UntouchedDocument {
  const char* label;
  std::string content;
  // Removing has no such field: it is expected to succeed for all of these, as a document it
  // cannot use has nothing to remove.
  std::string add_error;
};

std::ostream& operator<<(std::ostream& out, const UntouchedDocument& c) { return out << c.label; }

class UntouchedDocumentTest : public McpSetupTest, public ::testing::WithParamInterface<UntouchedDocument> {};

TEST_P(UntouchedDocumentTest, IsLeftAsItIs) {
  const auto& c = GetParam();
  install_claude();
  write_file(config(), c.content);

  auto added = mcp_add_claude(app_);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), c.add_error);
  EXPECT_TRUE(mcp_remove_claude().ok());
  // Holds even for the case that does contain the entry beside a value nested too deeply: a
  // document that is rejected for writing is not reported as configured either.
  EXPECT_FALSE(mcp_info(app_).claudeConfigured);
  EXPECT_EQ(read_file(config()), c.content);
  EXPECT_EQ(folder_entries(claude_dir()), std::set<std::string>{"claude_desktop_config.json"});
}

// An empty file is refused, while a missing one is created by adding. A byte order mark, trailing
// text and comments are refused as well; rewriting would drop them. 0xFF cannot occur in UTF-8,
// and 1e400 lies beyond the largest double, about 1.8e308. The last two are proper objects whose
// mcpServers has the wrong type, hence the other message.
INSTANTIATE_TEST_SUITE_P(
    Documents, UntouchedDocumentTest,
    ::testing::Values(UntouchedDocument{"Array", "[1]", kNotAnObject},
                      UntouchedDocument{"Null", "null", kNotAnObject},
                      UntouchedDocument{"Number", "42", kNotAnObject},
                      UntouchedDocument{"String", "\"x\"", kNotAnObject},
                      UntouchedDocument{"Empty", "", kNotAnObject},
                      UntouchedDocument{"ByteOrderMark", "\xEF\xBB\xBF{}", kNotAnObject},
                      UntouchedDocument{"TextAfterTheValue", "{} x", kNotAnObject},
                      UntouchedDocument{"InvalidUtf8", "{\"a\":\"\xFF\"}", kNotAnObject},
                      UntouchedDocument{"Comment", "{} // note", kNotAnObject},
                      // Too deep to be written back in the pretty form (the indentation alone would grow
                      // with the square of the depth), or holding a number no double can keep.
                      UntouchedDocument{"NestedTooDeeply", "{\"a\":" + nested_arrays(60000) + "}", kNotAnObject},
                      UntouchedDocument{"EntryBesideAValueNestedTooDeeply",
                                        R"({"mcpServers":{"rovoroduv-stems":{}},"a":)" + nested_arrays(600) + "}",
                                        kNotAnObject},
                      UntouchedDocument{"NumberBeyondDoubleRange", R"({"mcpServers":{},"a":1e400})", kNotAnObject},
                      UntouchedDocument{"ServersAnArray", R"({"mcpServers":[]})", kServersNotAnObject},
                      UntouchedDocument{"ServersNull", R"({"mcpServers":null})", kServersNotAnObject}),
    [](const auto& info) { return info.param.label; });

TEST_F(McpSetupTest, ConfigThatIsAFolderIsNotTouched) {
  install_claude();
  std::filesystem::create_directories(config());
  auto added = mcp_add_claude(app_);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), kNotAnObject);
  EXPECT_TRUE(mcp_remove_claude().ok());
  EXPECT_TRUE(std::filesystem::is_directory(config()));
}

TEST_F(McpSetupTest, ConfigThatIsANamedPipeIsNotWaitedFor) {
  install_claude();
  ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
  // Opening a pipe for reading can wait for a writer, and none comes; the child keeps a blocked
  // call out of the test process. It returns one string, so the three results are joined with "|".
  const auto answers = testing_support::run_in_child([&] {
    auto added = mcp_add_claude(app_);
    return (added ? std::string("ok") : added.error()) + "|" + (mcp_remove_claude().ok() ? "ok" : "failed") + "|" +
           (mcp_info(app_).claudeConfigured ? "configured" : "not configured");
  }, 10);
  EXPECT_EQ(answers, kNotAnObject + "|ok|not configured");
  EXPECT_TRUE(std::filesystem::is_fifo(config()));
}

// As an ordinary user: root passes every permission check.
TEST_F(McpSetupTest, WritableConfigInAFolderWhereNoFileCanBeMadeIsWrittenInPlace) {
  install_claude();
  write_file(config(), R"({"other":1})");
  testing_support::open_to_unprivileged(temp_.path());
  // The user owns the config but gets a folder of mode 0555: opening the file for writing works,
  // creating a temporary file beside it does not. The write therefore has to happen in place.
  for (const auto& path : {appdata_, claude_dir(), config()}) testing_support::give_to_unprivileged(path);
  ::chmod(claude_dir().c_str(), 0555);
  const auto added = testing_support::run_unprivileged([&] {
    auto done = mcp_add_claude(app_);
    return done ? std::string("ok") : done.error();
  });
  ::chmod(claude_dir().c_str(), 0755);
  EXPECT_EQ(added, "ok");
  auto written = nlohmann::json::parse(*read_file(config()));
  EXPECT_EQ(written["other"], 1);
  EXPECT_TRUE(written["mcpServers"].contains("rovoroduv-stems"));
  EXPECT_EQ(folder_entries(claude_dir()), std::set<std::string>{"claude_desktop_config.json"});
}

// --- removing ----------------------------------------------------------------------------------

TEST_F(McpSetupTest, RemovingTheOnlyServerLeavesAnEmptyObject) {
  install_claude();
  ASSERT_TRUE(mcp_add_claude(app_).ok());
  ASSERT_TRUE(mcp_remove_claude().ok());
  // The emptied mcpServers object stays; just the entry goes.
  EXPECT_EQ(read_file(config()), "{\n  \"mcpServers\": {}\n}");
  EXPECT_FALSE(mcp_info(app_).claudeConfigured);
}

TEST_F(McpSetupTest, RemoveWithoutTheEntryDoesNotRewrite) {
  install_claude();
  // A rewrite in the pretty form would change this compact text. Comparing inodes also catches a
  // replacement file with the same bytes.
  const std::string compact = R"({"mcpServers":{"other":{"command":"o"}},"z":1})";
  write_file(config(), compact);
  struct stat before {};
  ::stat(config().c_str(), &before);
  EXPECT_TRUE(mcp_remove_claude().ok());
  struct stat after {};
  ::stat(config().c_str(), &after);
  EXPECT_EQ(read_file(config()), compact);
  EXPECT_EQ(before.st_ino, after.st_ino);

  std::filesystem::remove(config());
  EXPECT_TRUE(mcp_remove_claude().ok());
  EXPECT_FALSE(std::filesystem::exists(config())) << "a missing file is not created";
  // This call takes a folder only when it is empty, which the deletion of the config above
  // ensures.
  std::filesystem::remove(claude_dir());
  EXPECT_TRUE(mcp_remove_claude().ok()) << "no Claude folder: nothing to remove";
}

// --- how the file is written -------------------------------------------------------------------

TEST_F(McpSetupTest, FailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  install_claude();
  const std::string original = R"({"mcpServers":{"other":{"command":"a rather long path to another server"}}})";
  write_file(config(), original);

  // Files of this process may not grow past 16 bytes for a moment: the write of the new document fails.
  auto added = [&] {
    // The limit ends with the lambda, before the checks below and any output they write. The new
    // document is longer than 16 bytes, so its write fails partway; writing straight over the old
    // file would have destroyed it by then.
    app_testing::FileSizeLimit tiny(16);
    return mcp_add_claude(app_);
  }();

  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(config()), original);
  EXPECT_EQ(folder_entries(claude_dir()), std::set<std::string>{"claude_desktop_config.json"});
}

TEST_F(McpSetupTest, WriteKeepsTheFilesPermissionsAndWritesThroughALink) {
  install_claude();
  // The target lives in another folder. Renaming a new file onto config() would replace the link
  // and leave the target at "{}", and a new file made with default permissions could lose the mode
  // 0600.
  const auto real = temp_.path() / "dotfiles" / "claude.json";
  std::filesystem::create_directories(real.parent_path());
  write_file(real, "{}");
  ::chmod(real.c_str(), 0600);
  std::filesystem::create_symlink(real, config());

  ASSERT_TRUE(mcp_add_claude(app_).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(config()));
  EXPECT_EQ(read_file(real), snippet());
  struct stat written {};
  ::stat(real.c_str(), &written);
  EXPECT_EQ(written.st_mode & 0777, 0600u);
}

}  // namespace
