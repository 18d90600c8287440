// The framework's window in a real WebKitGTK on a private Xvfb display: the test host's page runs its
// scenarios and reports; the tests drive the window from outside with xdotool where a user would.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui_harness.h"
#include "temp_dir.h"

namespace {

using gui_testing::Child;
using gui_testing::milliseconds;
using nlohmann::json;

constexpr milliseconds kPageTimeout{90000};
constexpr milliseconds kExitTimeout{20000};
// A pattern for xdotool's name search; the anchors keep out windows whose title merely contains
// the words.
constexpr const char* kTitle = "^Framework Host$";

// Gives each test its own folder, display and environment, so hosts of different tests do not
// share an instance guard or settings. Members are destroyed in reverse order, so the display goes
// before the folder it keeps its files in.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<gui_testing::VirtualDisplay>(dir_.path() / "display");
    // A failed ASSERT in SetUp keeps the test body from running without a display.
    ASSERT_TRUE(display_->ready()) << "no Xvfb display or session bus";
    environment_ = gui_testing::isolated_environment(dir_.path(), *display_);
  }

  std::unique_ptr<Child> start_host(std::vector<std::string> args, std::vector<std::string> extra = {},
                                    const std::filesystem::path& folder = {}) {
    args.insert(args.begin(), FRAMEWORK_HOST);
    // Works on a copy, so extra variables reach this one host only.
    // OtherFoldersMakeAnotherInstance uses them to replace the config folder.
    auto environment = environment_;
    environment.insert(environment.end(), extra.begin(), extra.end());
    auto child = Child::start(args, environment, folder);
    EXPECT_NE(child, nullptr);
    return child;
  }

  // The `skip`+1-th report of the host's page.
  json report(Child& host, size_t skip = 0) {
    auto line = host.wait_for_line("REPORT ", kPageTimeout, skip);
    if (!line) {
      ADD_FAILURE() << "no report from the page; output so far:\n" << joined(host.lines());
      // The empty object lets callers go on: their value() lookups fall back to defaults and fail
      // as ordinary expectations.
      return json::object();
    }
    // Skips "REPORT ", which is 7 characters long; the rest of the line is the JSON.
    return json::parse(line->substr(7));
  }

  // Runs the tool with the test's environment, so that xdotool and the others reach the private
  // display and not the user's.
  gui_testing::CommandResult tool(std::vector<std::string> argv) { return gui_testing::run_command(argv, environment_); }

  // The ids of the host's top-level windows.
  std::vector<std::string> host_windows() {
    auto found = tool({"xdotool", "search", "--name", kTitle});
    std::vector<std::string> ids;
    size_t start = 0;
    while (start < found.output.size()) {
      size_t end = found.output.find('\n', start);
      if (end > start) ids.push_back(found.output.substr(start, end - start));
      start = end + 1;
    }
    return ids;
  }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }

  testing_support::TempDir dir_;
  std::unique_ptr<gui_testing::VirtualDisplay> display_;
  std::vector<std::string> environment_;
};

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The host ends with status 0, and the exit run event was the last thing it did.
void expect_exit_through_the_exit_event(Child& host) {
  EXPECT_EQ(host.wait_exit(kExitTimeout), 0);
  // The process can be gone while its last lines are still in the pipe, so the output is read to
  // its end before the last line is judged.
  host.wait_output_end();
  auto lines = host.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "RUN-EVENT Exit");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

TEST_F(WindowTest, BridgeAnswersCommandsAndDeliversEventsInOrder) {
  auto host = start_host({"--scenario", "bridge"});
  auto found = report(*host);
  // The checks themselves run in the page's script; on failure its whole report is printed to show
  // which one went wrong.
  EXPECT_TRUE(found.value("ok", false)) << found.dump(2);
}

TEST_F(WindowTest, PagePolicyAssetServerAndNavigation) {
  // The folder the host serves assets from: its local data folder joined with the configured scope
  // "output". The files must be in place before the page asks for them.
  auto output = dir_.path() / "data" / "com.rovoroduv.rezaz" / "output";
  auto tone = output / "job-1" / "tone é.wav";
  std::filesystem::create_directories(tone.parent_path());
  auto made = tool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac",
                    "2", "-ar", "44100", tone.string()});
  ASSERT_EQ(made.status, 0);
  // This copy lies beside the served folder, and the link made next leads to it from inside, so
  // the page has both a plain path and a link that leave the scope.
  std::filesystem::copy_file(tone, output.parent_path() / "outside.wav");
  std::filesystem::create_symlink(output.parent_path() / "outside.wav", output / "job-1" / "link-out.wav");

  auto host = start_host({"--scenario", "security"});
  auto found = report(*host);
  EXPECT_TRUE(found.value("ok", false)) << found.dump(2);
}

TEST_F(WindowTest, WindowHasItsTitleSizeAndMinimumSize) {
  auto host = start_host({"--scenario", "idle"});
  // Waiting for the report makes sure that the page has loaded before the window is looked up and
  // measured.
  report(*host);
  auto windows = host_windows();
  ASSERT_EQ(windows.size(), 1u);
  auto geometry = tool({"xdotool", "getwindowgeometry", windows[0]});
  // The size and the minimum below are the four numbers in the window entry of the host's
  // configuration: 1020, 720, 720 and 520.
  EXPECT_NE(geometry.output.find("Geometry: 1020x720"), std::string::npos) << geometry.output;
  auto hints = tool({"xprop", "-id", windows[0], "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.output.find("minimum size: 720 by 520"), std::string::npos) << hints.output;
}

TEST_F(WindowTest, ScriptedDialogAnswersInAutomationMode) {
  auto answers = dir_.path() / "dialogs.json";
  // Three answers in the order the dialogs ask: several files, a cancelled dialog as null, and one
  // path to save to.
  write_file(answers, R"([["/music/a.mp3", "/music/b é.wav"], null, "/out/song - vocals.wav"])");
  auto host = start_host({"--automation", "--scenario", "dialogs"}, {"REZAZ_AUTOMATION_DIALOGS=" + answers.string()});
  auto found = report(*host);
  EXPECT_EQ(found["answers"], json::parse(R"([["/music/a.mp3", "/music/b é.wav"], null, "/out/song - vocals.wav"])"));
  EXPECT_EQ(found["exhausted"], "no scripted dialog answer is left");
  EXPECT_EQ(found["badOptions"], "dialog option `multiple` must be true or false");
  // Each answer is taken out of the file as it is used, so three dialogs leave an empty list and
  // one more gets the "exhausted" error.
  EXPECT_EQ(read_file(answers), "[]");
}

TEST_F(WindowTest, NativeOpenDialogCancelledAnswersNull) {
  auto host = start_host({"--scenario", "native-dialog"});
  EXPECT_EQ(report(*host).value("stage", ""), "shown");
  // With --sync xdotool waits until a matching window exists, since the page reports "shown"
  // around the time the dialog opens, not after it is visible.
  auto dialog = tool({"xdotool", "search", "--sync", "--name", "^Open$"});
  ASSERT_EQ(dialog.status, 0) << "the dialog did not show";
  // The search prints one window id per line; the first is enough.
  std::string id = dialog.output.substr(0, dialog.output.find('\n'));
  EXPECT_EQ(tool({"xdotool", "windowfocus", "--sync", id, "key", "Escape"}).status, 0);
  auto answered = report(*host, 1);
  EXPECT_EQ(answered.value("stage", ""), "answered");
  EXPECT_TRUE(answered["answer"].is_null()) << answered.dump();
}

TEST_F(WindowTest, SecondStartHandsOverAndEndsWithStatusZero) {
  auto first = start_host({"--scenario", "idle"});
  // The first host must be up and serving before the second starts, or the two would race for the
  // guard.
  report(*first);
  auto elsewhere = dir_.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  auto second = start_host({"--scenario", "idle", "/music/a song.mp3"}, {}, elsewhere);
  EXPECT_EQ(second->wait_exit(kExitTimeout), 0);
  second->wait_output_end();
  // The position is 0 only when the line begins with "SETUP", so the setup hook must not have run
  // in the second process.
  for (const auto& line : second->lines()) EXPECT_NE(line.rfind("SETUP", 0), 0u) << "the second start set up: " << line;

  auto handed = first->wait_for_line("SECOND-INSTANCE ", kExitTimeout);
  ASSERT_TRUE(handed);
  // Skips "SECOND-INSTANCE ", 16 characters with the space.
  auto handover = json::parse(handed->substr(16));
  // The program's own path is left out; only what follows it is handed over.
  EXPECT_EQ(handover["args"], json::parse(R"(["--scenario", "idle", "/music/a song.mp3"])"));
  EXPECT_EQ(handover["cwd"], elsewhere.string());
  EXPECT_EQ(handover["shown"], true);
  EXPECT_EQ(host_windows().size(), 1u);
  // A wait of 0 ms only asks for the present state: no value means that the host is still running.
  EXPECT_FALSE(first->wait_exit(milliseconds(0)).has_value()) << "the first instance ended";
}

TEST_F(WindowTest, OtherFoldersMakeAnotherInstance) {
  auto first = start_host({"--scenario", "idle"});
  report(*first);
  auto other = dir_.path() / "other-config";
  // Only the settings folder differs, and that alone gives another guard name, so neither host
  // hands over to the other.
  auto second = start_host({"--scenario", "idle"}, {"XDG_CONFIG_HOME=" + other.string()});
  report(*second);
  EXPECT_EQ(host_windows().size(), 2u);
}

TEST_F(WindowTest, RestartStartsTheSameProgramAgainAsTheOnlyInstance) {
  auto host = start_host({"--scenario", "restart"});
  auto before = report(*host);
  EXPECT_EQ(before.value("stage", ""), "restarting");
  EXPECT_EQ(host->wait_exit(kExitTimeout), 0);

  auto after = report(*host, 1);  // the new process writes to the same output
  EXPECT_EQ(after.value("stage", ""), "restarted");
  // Both processes count in the same file of the config folder: the first wrote 1, the restarted
  // one reads it and gets 2.
  EXPECT_EQ(after.value("generation", 0), 2);
  // Skipping one line picks the SETUP line of the new process.
  auto setup = host->wait_for_line("SETUP ", kExitTimeout, 1);
  ASSERT_TRUE(setup);
  EXPECT_NE(setup->find(" 2"), std::string::npos);
  EXPECT_EQ(host_windows().size(), 1u);

  // The new process holds the guard: a further start hands over to it.
  auto third = start_host({"--scenario", "idle"});
  EXPECT_EQ(third->wait_exit(kExitTimeout), 0);
  EXPECT_TRUE(host->wait_for_line("SECOND-INSTANCE ", kExitTimeout));
}

TEST_F(WindowTest, ClosingTheWindowRunsTheExitEventAndEndsTheProcess) {
  auto host = start_host({"--scenario", "close"});
  EXPECT_EQ(report(*host).value("stage", ""), "closing");
  expect_exit_through_the_exit_event(*host);
}

TEST_F(WindowTest, ThePageWritesTheClipboardAfterARealClick) {
  auto host = start_host({"--scenario", "clipboard"});
  EXPECT_EQ(report(*host).value("stage", ""), "ready");
  // WebKit lets a page write the clipboard only in answer to a user's action, so the click has to
  // come through the display and not from the page's script.
  ASSERT_EQ(tool({"xdotool", "mousemove", "--sync", "500", "300", "click", "1"}).status, 0);
  auto copied = report(*host, 1);
  EXPECT_EQ(copied.value("stage", ""), "copied");
  EXPECT_TRUE(copied["error"].is_null()) << copied.dump();
  // Read from outside while the host is still alive: on X11 the owner of the selection supplies
  // its contents on request.
  EXPECT_EQ(tool({"xclip", "-o", "-selection", "clipboard"}).output, "copied ✓ text\n");
}

TEST_F(WindowTest, ATerminationRequestEndsThroughTheExitEvent) {
  auto host = start_host({"--scenario", "idle"});
  report(*host);
  // Sent after the first report, so the request meets a running main loop and not a half-started
  // program.
  ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
  expect_exit_through_the_exit_event(*host);
}

// A path as the page gets it: the bytes E9 and FF, which are not UTF-8 here, as U+10FEE9 and U+10FEFF.
std::string page_text_of(const std::string& path) {
  std::string text;
  // Works byte by byte on these test paths only: the "é" of "a song é.mp3" is C3 A9 and passes
  // unchanged, while the lone E9 becomes F4 8F BB A9, the UTF-8 form of U+10FEE9.
  for (char c : path) {
    if (c == '\xE9') text += "\xF4\x8F\xBB\xA9";
    else if (c == '\xFF') text += "\xF4\x8F\xBB\xBF";
    else text += c;
  }
  return text;
}

TEST_F(WindowTest, DroppedFilesArriveWithTheirNativePaths) {
  const auto output = dir_.path() / "data" / "com.rovoroduv.rezaz" / "output";
  // Placed under the served folder so that the page can also play the file. The dot after \xE9
  // ends the escape, which would otherwise take in further hex digits.
  const std::string tone = output / "d\xFF" / "caf\xE9.wav";  // names that are not UTF-8
  const std::vector<std::string> paths = {dir_.path() / "music" / "a song é.mp3", dir_.path() / "music" / "b.wav",
                                          tone};
  for (const auto& path : paths) write_file(path, "x");
  // The tone is made under a plain name and then renamed over its placeholder, so the odd bytes
  // never have to pass through ffmpeg's command line.
  const auto made_at = dir_.path() / "tone.wav";
  ASSERT_EQ(tool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac",
                  "2", "-ar", "44100", made_at.string()})
                .status,
            0);
  std::filesystem::rename(made_at, tone);
  json sent = json::array();
  for (const auto& path : paths) sent.push_back(page_text_of(path));

  auto host = start_host({"--scenario", "drag"});
  EXPECT_EQ(report(*host).value("stage", ""), "ready");

  std::vector<std::string> source_args = {DRAG_SOURCE, "1300", "100"};
  source_args.insert(source_args.end(), paths.begin(), paths.end());
  auto source = Child::start(source_args, environment_);
  // The source window must be up before the pointer presses on it.
  ASSERT_TRUE(source->wait_for_line("READY", kPageTimeout));
  // Presses on the source, moves 10 pixels to start the drag, then crosses into the host in steps
  // and releases there. The pauses let both programs handle each motion; a single jump might skip
  // the enter and motion events.
  auto dragged = tool({"xdotool", "mousemove", "--sync", "1400", "200", "mousedown", "1", "sleep", "0.2",
                       "mousemove", "--sync", "1390", "210", "sleep", "0.2", "mousemove", "--sync", "1000", "300",
                       "sleep", "0.2", "mousemove", "--sync", "600", "300", "sleep", "0.3", "mousemove", "--sync",
                       "610", "310", "sleep", "0.3", "mouseup", "1"});
  ASSERT_EQ(dragged.status, 0);

  auto dropped = report(*host, 1);
  ASSERT_EQ(dropped.value("stage", ""), "dropped") << dropped.dump();
  const auto& events = dropped["events"];
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "drop");
  // The paths must arrive complete and in the order they were dragged, already with the enter
  // event.
  EXPECT_EQ(events.back()["paths"], sent);
  EXPECT_EQ(events.front()["type"], "enter");
  EXPECT_EQ(events.front()["paths"], sent);
  for (const auto& event : events) EXPECT_NE(event["type"], "leave") << "GTK's leave before the drop was reported";
  // The dropped path in its page form must lead back to the real file: loaded metadata means that
  // the player fetched and understood the audio.
  EXPECT_EQ(dropped["played"], json({{page_text_of(tone), "loadedmetadata"}})) << "played from its asset URL";
}

}  // namespace
