// The service commands as the page reaches them: through dispatch_command, with the inputs gathered in
// the command bridge's order and the results written as JSON.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app_harness.h"
#include "build_config.h"
#include "dispatch_inputs.h"
#include "loopback_http_server.h"
#include "service_test_support.h"

namespace {

using app_testing::AppHarness;
using app_testing::CallOutcome;
using nlohmann::json;
using testing_support::ScopedEnv;

// A call with at least one input absent. `label` becomes part of the test name and may hold only
// letters, digits and underscores.
struct MissingInput {
  const char* label;
  const char* command;
  json args;
  const char* key;  // the first input the command's order finds missing
};

// Makes GoogleTest print the label for a failing case in place of the bytes of the struct; it has
// to stay in the same namespace as the type to be found.
void PrintTo(const MissingInput& c, std::ostream* out) { *out << c.label; }

class ServiceArguments : public ::testing::TestWithParam<MissingInput> {};

TEST_P(ServiceArguments, FirstMissingInputInOrderIsNamed) {
  const auto& c = GetParam();
  AppHarness app;
  auto outcome = app.call(c.command, c.args);
  ASSERT_TRUE(outcome.answered);
  EXPECT_FALSE(outcome.ok);
  // The expected text is built with the program's own helper and constant, so these cases check
  // which input is named, not the wording around it.
  EXPECT_EQ(outcome.body, argument_error_text(c.command, c.key, kMissingArgument));
  EXPECT_TRUE(app.take_telemetry().empty()) << "the command did not run";
}

// `ExportAllWithoutDirOrNames` lacks two inputs and must name `names`, which comes before `dir`.
// An argument value that is an array has no keys, so `export_stem` reports its first input, `src`.
// Keys are compared with their letter case: `Variant` does not count as `variant`.
INSTANTIATE_TEST_SUITE_P(
    Order, ServiceArguments,
    ::testing::Values(
        MissingInput{"ExportAllWithNothing", "export_all", json::object(), "srcs"},
        MissingInput{"ExportAllWithoutDirOrNames", "export_all", {{"srcs", json::array()}, {"track", "t"}}, "names"},
        MissingInput{"ExportAllWithoutDir",
                     "export_all",
                     {{"srcs", json::array()}, {"names", json::array()}, {"track", "t"}},
                     "dir"},
        MissingInput{"ExportAllWithoutTrack",
                     "export_all",
                     {{"srcs", json::array()}, {"names", json::array()}, {"dir", "/tmp"}},
                     "track"},
        MissingInput{"ExportStemWithNothing", "export_stem", json::array({"a", "b"}), "src"},
        MissingInput{"ExportStemWithoutDest", "export_stem", {{"src", "a"}}, "dest"},
        MissingInput{"DownloadWithoutVariant", "download_model", {{"Variant", "htdemucs"}}, "variant"},
        MissingInput{"OpenWithoutUrl", "open_update_url", json::object(), "url"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ServiceDispatch, IllTypedArgumentsAreRefused) {
  AppHarness app;
  // `{"a", 1}` becomes a two-element array, since its elements are not pairs themselves. One bad
  // element is enough to refuse the whole list, and the error describes that element.
  auto names = app.call("export_all", {{"srcs", json::array()}, {"names", {"a", 1}}, {"dir", "/"}, {"track", "t"}});
  EXPECT_EQ(names.body, "invalid args `names` for command `export_all`: invalid type: integer `1`, expected a string");
  auto url = app.call("open_update_url", {{"url", nullptr}});
  EXPECT_EQ(url.body, "invalid args `url` for command `open_update_url`: invalid type: null, expected a string");
  // The refusal must come before the command acts: no address, not even an empty one, may have
  // reached the handle.
  EXPECT_TRUE(app.handle().opened_urls().empty());
}

// The first four commands get empty arguments, yet the answer is about the state, because that is
// gathered first. The three further down take no state, and their answers are their own results
// and errors.
TEST(ServiceDispatch, CommandsWithStateNeedItRegistered) {
  testing_support::RecordingHandle bare;
  for (const char* command : {"download_model", "cancel_download", "export_stem", "export_all"}) {
    auto outcome = app_testing::call_command(bare, command, json::object());
    ASSERT_TRUE(outcome.handled) << command;
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.body, missing_state_text(command));
  }
  // In force from here to the end of the test, so `mcp_remove_claude` gets as far as looking for
  // its folder and fails there with its own text.
  testing_support::NoConfigFolder none;
  EXPECT_TRUE(app_testing::call_command(bare, "mcp_info").ok);
  EXPECT_EQ(app_testing::call_command(bare, "mcp_remove_claude").body, "cannot resolve %APPDATA%");
  EXPECT_EQ(app_testing::call_command(bare, "open_update_url", {{"url", "http://x"}}).body,
            "refusing to open a non-https url");
}

TEST(ServiceDispatch, ResultsAreWrittenAsJson) {
  AppHarness app;
  app_testing::write_file(app.root() / "job" / "drums.wav", "d");
  app_testing::write_file(app.root() / "job" / "bass.wav", "b");
  std::filesystem::create_directories(app.root() / "out");

  // `srcs` and `names` belong together by position: the first file is exported under the first
  // name. The result is the number of files as a bare JSON number, `2`, not an object.
  auto count = app.call("export_all", {{"srcs", {(app.root() / "job" / "drums.wav").string(),
                                                  (app.root() / "job" / "bass.wav").string()}},
                                       {"names", {"drums", "bass"}},
                                       {"dir", (app.root() / "out").string()},
                                       {"track", "Song"}});
  EXPECT_TRUE(count.ok) << count.body;
  EXPECT_EQ(count.body, "2");
  auto stem = app.call("export_stem", {{"src", (app.root() / "none.wav").string()}, {"dest", "/x/y.wav"}});
  EXPECT_FALSE(stem.ok);
  EXPECT_EQ(stem.body, "could not write /x/y.wav: No such file or directory (os error 2)");
  EXPECT_EQ(app.call("cancel_download").body, "null");
  // Variant names are matched with their letter case, so the upper-case spelling is unknown and is
  // refused in the answer itself.
  EXPECT_EQ(app.call("download_model", {{"variant", "HTDEMUCS"}}).body, "unknown model variant: HTDEMUCS");
  EXPECT_EQ(app.call("open_update_url", {{"url", "https://rovoroduv.example/dl"}}).body, "null");
  EXPECT_EQ(app.handle().opened_urls(), std::vector<std::string>{"https://rovoroduv.example/dl"});

  // Keeps the lookup inside the temporary root, away from any real configuration of the person
  // running the tests.
  ScopedEnv appdata("APPDATA", (app.root() / "AppData").c_str());
  auto info = app.call("mcp_info");
  EXPECT_TRUE(info.ok);
  // `json()` parses into `ordered_json`, which keeps the keys as they were written. A plain
  // `nlohmann::json` would sort them by name, and the order check below would prove nothing.
  const auto result = info.json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"exe", "claudeInstalled", "claudeConfigured", "snippet"}));
  EXPECT_EQ(app.call("mcp_add_claude").body, "rezaz-mcp was not found next to the app. Reinstalling fixes this.");
}

// The page text of a name whose bytes are not UTF-8: the byte E9 becomes U+10FEE9 (F4 8F BB A9).
std::string page_text_of(const std::filesystem::path& path) {
  std::string text;
  // Only the byte E9 is translated: 0x10FE00 + 0xE9 = U+10FEE9. Every other byte is copied as it
  // is, so a name given to this helper may contain E9 and ASCII or valid UTF-8, but no other stray
  // byte.
  for (char c : path.native()) text += c == '\xE9' ? std::string("\xF4\x8F\xBB\xA9") : std::string(1, c);
  return text;
}

TEST(ServiceDispatch, ExportsTakeThePageTextOfNamesThatAreNotUtf8AsTheirBytes) {
  AppHarness app;
  // A lone E9 followed by an ASCII letter is not valid UTF-8, so these folder names can't be put
  // into JSON text directly; that is why each path below goes through `page_text_of`.
  const auto job = app.root() / "d\xE9ta" / "job-1";
  const auto out = app.root() / "St\xE9ms";
  app_testing::write_file(job / "drums.wav", "drums-bytes");
  app_testing::write_file(job / "vocals.wav", "vocals-bytes");
  std::filesystem::create_directories(out);

  auto count = app.call("export_all", {{"srcs", {page_text_of(job / "drums.wav"), page_text_of(job / "vocals.wav")}},
                                       {"names", {"drums", "vocals"}},
                                       {"dir", page_text_of(out)},
                                       {"track", page_text_of("caf\xE9")}});
  ASSERT_TRUE(count.ok) << count.body;
  EXPECT_EQ(count.body, "2");
  // The file on disk is named track, " - ", name and ".wav", with the raw byte E9 back in place of
  // the page's character. Reading the content also shows that each source went to its own name.
  EXPECT_EQ(app_testing::read_file(out / "caf\xE9 - drums.wav"), "drums-bytes");
  EXPECT_EQ(app_testing::read_file(out / "caf\xE9 - vocals.wav"), "vocals-bytes");

  auto stem =
      app.call("export_stem", {{"src", page_text_of(job / "vocals.wav")}, {"dest", page_text_of(out / "\xE9.wav")}});
  ASSERT_TRUE(stem.ok) << stem.body;
  EXPECT_EQ(app_testing::read_file(out / "\xE9.wav"), "vocals-bytes");

  // Error texts are for people: the bytes show as U+FFFD.
  const std::string readable_out = (app.root() / "St\xEF\xBF\xBDms").native();
  // `bass.wav` was never created while the target folder exists, so it is the source that is
  // missing. The message names the destination all the same.
  auto missing = app.call("export_all", {{"srcs", {page_text_of(job / "bass.wav")}},
                                         {"names", {"bass"}},
                                         {"dir", page_text_of(out)},
                                         {"track", page_text_of("caf\xE9")}});
  EXPECT_EQ(missing.body,
            "could not write " + readable_out + "/caf\xEF\xBF\xBD - bass.wav: No such file or directory (os error 2)");
  // The reverse of the case before: the source exists, but the folder `none` does not. It is not
  // created on the way, and the text has the same form.
  auto nowhere = app.call("export_stem", {{"src", page_text_of(job / "drums.wav")},
                                          {"dest", page_text_of(out / "none" / "\xE9.wav")}});
  EXPECT_EQ(nowhere.body,
            "could not write " + readable_out + "/none/\xEF\xBF\xBD.wav: No such file or directory (os error 2)");
}

TEST(ServiceDispatch, DownloadModelAnswersAtOnceAndReportsByEvent) {
  AppHarness app;
  for (const char* name : {"htdemucs_fp16weights.onnx"}) app.install_model_file(name);
  auto outcome = app.call("download_model", {{"variant", "htdemucs"}});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.body, "null");
  // The `null` answer only says that the call was accepted. The outcome arrives separately as an
  // event, so the test has to wait for it before reading its payload.
  ASSERT_TRUE(app.handle().wait_for_event("model:done"));
  EXPECT_EQ(app.handle().events_named("model:done").front().payload, R"({"variant":"htdemucs"})");
  // Taking the events does not block, it returns what is in the channel at this moment, so it
  // belongs after the wait for `model:done`.
  auto tracked = app.take_tracked_events();
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].e, "model_download");
}

// Dispatches a call that its task answers after the handler has returned, and waits for the answer.
std::optional<CallOutcome> call_answered_later(framework::AppHandle& handle, std::string name) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    CallOutcome outcome;
  };
  // Owned jointly with the callback. If the wait below times out and the answer comes later, it is
  // still written to living memory and not to a finished stack frame.
  auto shared = std::make_shared<Shared>();
  framework::CommandCall call{std::move(name), json::object(), [shared](bool ok, std::string body) {
                                {
                                  std::lock_guard lock(shared->mutex);
                                  // The values go in field order: handled, answered, ok, body.
                                  // `answered` is what the waiting side tests, so it is set under
                                  // the same lock as the text.
                                  shared->outcome = {true, true, ok, std::move(body)};
                                }
                                shared->changed.notify_all();
                              }};
  if (!dispatch_command(handle, call)) return std::nullopt;
  // Locked only after the dispatch. A command that answered before returning would run the
  // callback on this thread, and that would block if the mutex were already held.
  std::unique_lock lock(shared->mutex);
  // An answer that arrived before this line is found by the predicate at once; after ten seconds
  // without one the caller gets an empty result.
  if (!shared->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared->outcome.answered; }))
    return std::nullopt;
  return shared->outcome;
}

TEST(ServiceDispatch, CheckUpdatesIsAnsweredByItsTask) {
  testing_support::LoopbackHttpServer server([](const auto&, auto& connection) {
    connection.respond(200, "OK", R"({"latest":"99.0.0","url":"https://u","notes":null})");
  });
  // Set before the call is dispatched and kept until the test ends, as the request is made by a
  // task running after the handler has returned. The server is declared earlier and therefore
  // outlives the setting.
  ScopedEnv base("ROVORODUV_API_BASE", server.base_url().c_str());
  testing_support::RecordingHandle handle;  // no AppState: the command needs none
  auto outcome = call_answered_later(handle, "check_updates");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->ok);
  // The three fields from the server come back in the same order, `notes` still as `null`,
  // followed by the two verdicts the program adds: 99.0.0 counts as available but not as required.
  EXPECT_EQ(outcome->body,
            R"({"latest":"99.0.0","url":"https://u","notes":null,"updateAvailable":true,"updateRequired":false})");
}

TEST(ServiceDispatch, FailedCheckUpdatesAnswersTheErrorText) {
  // Port 1 of the loopback address, where no server is expected, so the connection should fail
  // without leaving the machine.
  ScopedEnv base("ROVORODUV_API_BASE", "http://127.0.0.1:1");
  testing_support::RecordingHandle handle;
  auto outcome = call_answered_later(handle, "check_updates");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->ok);
  // Only the start is compared, because the rest of the text may depend on how the connection
  // failed. A failed request must still be answered, with `ok` false, or the page would wait for
  // good.
  EXPECT_TRUE(outcome->body.starts_with("could not reach ")) << outcome->body;
}

}  // namespace
