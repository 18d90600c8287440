/*
 * Feeds command names and JSON arguments to `dispatch_command` and compares the complete answer
 * text, so any change of wording, key order or spacing in an answer shows up here. Most tests
 * build a fresh `AppHarness`, make a call and then look at the state, channels or folders the
 * command could have touched. The others go below that: one uses a handle without state, one
 * builds its own command from a list of inputs, one reads a value directly, and one runs the
 * restart on a detached thread. Argument texts that must pass through the page's message reader go
 * through `posted_args`; the other arguments are built directly as JSON.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "command_post.h"
#include "dispatch.h"
#include "dispatch_inputs.h"
#include "nested_json.h"

namespace {

using testing_support::nested_arrays;

using app_testing::AppHarness;
using app_testing::CallOutcome;
using nlohmann::json;

// A name outside the table must leave the answer callback uncalled as well as return false, so the
// caller can tell "not ours" from "refused". The list varies letter case, surrounding spaces and
// separators; the last call shows that the same harness does handle the exact spelling.
TEST(Dispatch, NamesMatchExactly) {
  AppHarness app;
  for (const char* name : {"Get_status", "GET_STATUS", "get_status ", " get_status", "get-status", "", "getstatus",
                           "Download_model", "export_all ", "check-updates"}) {
    auto outcome = app.call(name);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.answered) << name;
  }
  EXPECT_TRUE(app.call("get_status").handled);
}

TEST(Dispatch, TableHoldsEachCommandOnce) {
  std::set<std::string_view> names;
  // `insert(...).second` is false when the name is already in the set, so a duplicate entry fails
  // here with its name. The set comparison below then catches missing and additional names, which
  // means a new command has to be added to that list too.
  for (const auto& entry : command_table()) EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
  EXPECT_EQ(names,
            (std::set<std::string_view>{"get_status", "get_engine", "restart_app", "get_settings", "set_settings",
                                        "split_files", "cancel_job", "list_models", "set_active_model",
                                        "download_model", "cancel_download", "export_stem", "export_all",
                                        "check_updates", "open_update_url", "mcp_info", "mcp_add_claude",
                                        "mcp_remove_claude"}));
}

// One refused call: `args` is handed over as the whole argument value, which need not be an
// object, and `error` is the complete expected answer, not a part of it.
struct ArgumentCase {
  const char* name;
  const char* command;
  json args;
  std::string error;
};

// GoogleTest finds this overload through the namespace of `ArgumentCase` and prints the case name
// in its messages. Without it a failure would show the raw bytes of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class ArgumentErrors : public ::testing::TestWithParam<ArgumentCase> {};

// The command does not run: no job is queued, the cancel target and the settings stay as they were.
TEST_P(ArgumentErrors, RejectTheCallBeforeTheCommandRuns) {
  AppHarness app;
  // The harness starts the target at 0. Seven differs from that and from each number the cases
  // send, so a `cancel_job` that ran with a converted or defaulted id would be noticed below.
  app.state().cancel_target->store(7);
  auto outcome = app.call(GetParam().command, GetParam().args);
  // A refused call still counts as handled and is still answered; only `ok` is false. That is what
  // separates it from an unknown name, which gets no answer.
  EXPECT_TRUE(outcome.handled);
  EXPECT_TRUE(outcome.answered);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.body, GetParam().error);
  EXPECT_EQ(app.state().cancel_target->load(), 7u);
  EXPECT_EQ(app.state().next_job_id.load(), 1u);
  EXPECT_TRUE(app.take_worker_messages().empty());
  EXPECT_TRUE(app.take_telemetry().empty());
  // The config folder is a new temporary one, so a settings file there could only come from this
  // call.
  EXPECT_FALSE(std::filesystem::exists(app.settings_file()));
}

// The part shared by the `cancel_job` cases. A case appends either the missing-key text or the
// description of the value it sent followed by `kU64`.
const std::string kIdError = "invalid args `id` for command `cancel_job`: ";


// The arguments as the bridge reads them from the page's message text.
json posted_args(const std::string& args_text) {
  // The raw string stops right after `"args":`, so the text `{"x":1}` becomes the message
  // `{"cmd":"any","args":{"x":1}}`. When the message can't be read, a plain JSON string is
  // returned instead of dereferencing an empty result; the refusal cases then fail on their
  // expected text.
  auto post = framework::read_command_post(R"({"cmd":"any","args":)" + args_text + "}");
  return post ? post->args : json("unreadable message");
}
// Follows the description of a value that is present but unusable as an id. A missing key has no
// value to describe, so those cases leave it out.
const std::string kU64 = ", expected an unsigned 64-bit integer";

// Numbers whose spelling matters are parsed from text: `3.0` stays a floating point value and is
// refused although it is whole, and 18446744073709551616, one above the unsigned 64-bit maximum,
// is read by the JSON library as a double, hence `1.8446744073709552e+19` in its error. Braced
// arguments become objects when each element is a pair starting with a string; `{"a.mp3", 3}` is
// therefore an array. An error inside `settings` names the argument, not the inner key. The lambda
// turns the case name into the test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentErrors,
    ::testing::Values(
        ArgumentCase{"paths_as_string",
                     "split_files",
                     {{"paths", "a.mp3"}},
                     "invalid args `paths` for command `split_files`: invalid type: string \"a.mp3\", expected a "
                     "sequence of strings"},
        ArgumentCase{"paths_with_a_number",
                     "split_files",
                     {{"paths", {"a.mp3", 3}}},
                     "invalid args `paths` for command `split_files`: invalid type: integer `3`, expected a string"},
        ArgumentCase{"paths_missing", "split_files", json::object(),
                     "invalid args `paths` for command `split_files`: missing required key"},
        ArgumentCase{"id_negative", "cancel_job", {{"id", -1}}, kIdError + "invalid value: integer `-1`" + kU64},
        ArgumentCase{
            "id_fraction", "cancel_job", {{"id", 2.5}}, kIdError + "invalid type: floating point `2.5`" + kU64},
        ArgumentCase{"id_whole_float", "cancel_job", json::parse(R"({"id":3.0})"),
                     kIdError + "invalid type: floating point `3.0`" + kU64},
        ArgumentCase{"id_above_u64", "cancel_job", json::parse(R"({"id":18446744073709551616})"),
                     kIdError + "invalid type: floating point `1.8446744073709552e+19`" + kU64},
        ArgumentCase{"id_string", "cancel_job", {{"id", "3"}}, kIdError + "invalid type: string \"3\"" + kU64},
        ArgumentCase{"id_null", "cancel_job", {{"id", nullptr}}, kIdError + "invalid type: null" + kU64},
        ArgumentCase{"id_array", "cancel_job", {{"id", {1}}}, kIdError + "invalid type: sequence" + kU64},
        ArgumentCase{"id_bool", "cancel_job", {{"id", true}}, kIdError + "invalid type: boolean `true`" + kU64},
        ArgumentCase{"id_miscased_key", "cancel_job", {{"ID", 3}}, kIdError + "missing required key"},
        ArgumentCase{"args_array", "cancel_job", json::array({3}), kIdError + "missing required key"},
        ArgumentCase{"args_string", "cancel_job", "3", kIdError + "missing required key"},
        ArgumentCase{"args_null", "cancel_job", nullptr, kIdError + "missing required key"},
        ArgumentCase{"variant_number",
                     "set_active_model",
                     {{"variant", 5}},
                     "invalid args `variant` for command `set_active_model`: invalid type: integer `5`, expected a "
                     "string"},
        ArgumentCase{"settings_text",
                     "set_settings",
                     {{"settings", "off"}},
                     "invalid args `settings` for command `set_settings`: invalid type: string \"off\", expected "
                     "struct Settings"},
        ArgumentCase{"settings_gpu_number",
                     "set_settings",
                     {{"settings", {{"gpu", 1}, {"analytics", false}}}},
                     "invalid args `settings` for command `set_settings`: invalid type: integer `1`, expected a "
                     "string"},
        // A value nested beyond the bound never reaches the command (writing, copying or comparing it
        // would recurse once per level).
        ArgumentCase{"paths_nested_too_deeply", "split_files", posted_args(R"({"paths":)" + nested_arrays(100000) + "}"),
                     "invalid args `paths` for command `split_files`: JSON nested deeper than 512 levels"},
        ArgumentCase{"variant_nested_too_deeply", "set_active_model",
                     posted_args(R"({"variant":)" + nested_arrays(600) + "}"),
                     "invalid args `variant` for command `set_active_model`: JSON nested deeper than 512 levels"},
        ArgumentCase{"settings_holding_a_value_nested_too_deeply", "set_settings",
                     posted_args(R"({"settings":{"gpu":"off","x":)" + nested_arrays(100000) + "}}"),
                     "invalid args `settings` for command `set_settings`: JSON nested deeper than 512 levels"},
        ArgumentCase{"settings_null",
                     "set_settings",
                     {{"settings", nullptr}},
                     "invalid args `settings` for command `set_settings`: invalid type: null, expected struct "
                     "Settings"}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the conversion directly, so the value does not pass the message reader that the depth
// cases above go through. The expected text names only the kind of the outermost value, which can
// be found without descending into it.
TEST(Dispatch, ValueOfTheWrongTypeIsDescribedWithoutWalkingIt) {
  json deep = json::array();
  // Each turn moves the previous array into a new one, giving 100001 nested levels in the end.
  // Copying instead of moving would walk the whole nesting again on each turn.
  for (int level = 0; level < 100000; ++level) deep = json::array({std::move(deep)});
  auto read = read_argument_as<std::string>(deep);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "invalid type: sequence, expected a string");
}

TEST(Dispatch, IdCoversTheWholeUnsignedRange) {
  AppHarness app;
  // This is 2^64 - 1, the largest value the parser still keeps as an unsigned integer; the
  // `id_above_u64` case covers the next one. The following call with 0 checks the other end, and
  // it overwrites the maximum, so the second check can't pass on a leftover value.
  auto outcome = app.call("cancel_job", json::parse(R"({"id":18446744073709551615})"));
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.body, "null");
  EXPECT_EQ(app.state().cancel_target->load(), UINT64_MAX);
  EXPECT_TRUE(app.call("cancel_job", {{"id", 0}}).ok);
  EXPECT_EQ(app.state().cancel_target->load(), 0u);
}

TEST(Dispatch, ExtraKeysAreIgnored) {
  AppHarness app;
  auto status = app.call("get_status", {{"state", "ready"}, {"x", 1}});
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.body, R"({"state":"loading","message":null})");
  // The same depth that is refused for `paths` or `settings` is harmless here, because the check
  // concerns only arguments a command asks for.
  auto settings = app.call("get_settings", posted_args(R"({"x":)" + nested_arrays(100000) + "}"));
  EXPECT_TRUE(settings.ok) << "an argument the command does not take is ignored, however deep";
  EXPECT_EQ(settings.body, R"({"modelVariant":null,"gpu":null,"analytics":null})");
  // Only `id` decides the target: 4 is stored and the 5 under `job` leaves no trace.
  EXPECT_TRUE(app.call("cancel_job", {{"id", 4}, {"job", 5}}).ok);
  EXPECT_EQ(app.state().cancel_target->load(), 4u);
}

// The arguments for `cancel_job`, `split_files` and `set_settings` are wrong in themselves.
// Getting the state error for them shows that the state is looked up before the arguments.
TEST(Dispatch, MissingStateIsReportedBeforeAnyArgument) {
  testing_support::TempDir home;
  // Points the settings lookup at an empty temporary folder, so `get_settings` below reads nulls
  // and not the settings of whoever runs the tests.
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").c_str());
  testing_support::RecordingHandle handle;  // nothing registered
  for (auto [name, args] : std::vector<std::pair<const char*, json>>{{"get_status", json::object()},
                                                                     {"get_engine", json::object()},
                                                                     {"cancel_job", {{"id", -1}}},
                                                                     {"split_files", json::object()},
                                                                     {"set_settings", json::object()},
                                                                     {"list_models", json::object()}}) {
    auto outcome = app_testing::call_command(handle, name, args);
    EXPECT_TRUE(outcome.handled);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.body, std::string("application state is not registered for command `") + name + "`");
  }
  // A command that takes only the handle runs without the state.
  auto settings = app_testing::call_command(handle, "get_settings");
  EXPECT_TRUE(settings.ok);
  EXPECT_EQ(settings.body, R"({"modelVariant":null,"gpu":null,"analytics":null})");
}

// The gathering rule every entry follows: inputs in the listed order, the first failure decides.
TEST(Dispatch, FirstFailingInputInTableOrderDecides) {
  AppHarness app;
  bool ran = false;
  // The lambda's parameters line up one to one with the inputs after it: `kState` supplies the
  // `AppState&`, and each `argument` supplies the next value. Changing the order on one side only
  // breaks the pairing.
  auto runner = command([&](AppState&, const std::vector<std::string>&, const std::vector<std::string>&,
                            const std::string&, const std::string&) { ran = true; },
                        kState, argument<std::vector<std::string>>("srcs"), argument<std::vector<std::string>>("names"),
                        argument<std::string>("dir"), argument<std::string>("track"));
  auto run = [&](json args) {
    CallOutcome outcome;
    // The runner is called directly and not through the table, so `export_all` here only supplies
    // the name for the error texts. The callback refers to the local `outcome`, which works
    // because the runner answers before it returns.
    framework::CommandCall call{"export_all", std::move(args), [&](bool ok, std::string body) {
                                  outcome.answered = true;
                                  outcome.ok = ok;
                                  outcome.body = std::move(body);
                                }};
    runner(app.handle(), call);
    return outcome;
  };
  EXPECT_EQ(run(json::object()).body, "invalid args `srcs` for command `export_all`: missing required key");
  // Two inputs are bad: `names` is missing and `track` has the wrong type. `names` is listed
  // earlier, so it is reported and `track` is not mentioned.
  EXPECT_EQ(run({{"srcs", json::array()}, {"track", 1}}).body,
            "invalid args `names` for command `export_all`: missing required key");
  EXPECT_EQ(run({{"srcs", json::array()}, {"names", json::array()}, {"track", 1}}).body,
            "invalid args `dir` for command `export_all`: missing required key");
  EXPECT_EQ(run({{"srcs", json::array()}, {"names", json::array()}, {"dir", "/x"}, {"track", 1}}).body,
            "invalid args `track` for command `export_all`: invalid type: integer `1`, expected a string");
  EXPECT_FALSE(ran);
  // With all inputs valid the function finally runs. It returns nothing, and that is answered as
  // `null`.
  auto done = run({{"srcs", json::array()}, {"names", json::array()}, {"dir", "/x"}, {"track", "t"}});
  EXPECT_TRUE(ran);
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.body, "null");
}

TEST(Dispatch, SmallCommandsAnswerCompactJsonInRecordOrder) {
  AppHarness app;
  EXPECT_EQ(app.call("get_status").body, R"({"state":"loading","message":null})");
  app.state().status->set(EngineStatus{"error", "model file not found: /m\xC3\xBC.onnx"});
  EXPECT_EQ(app.call("get_status").body, "{\"state\":\"error\",\"message\":\"model file not found: /m\xC3\xBC.onnx\"}");

  EXPECT_EQ(app.call("get_engine").body, R"({"model":"","gpuRequested":true})");
  app.state().engine.set(EngineInfo{"htdemucs_6s", false});
  auto engine = app.call("get_engine");
  EXPECT_TRUE(engine.ok);
  EXPECT_EQ(engine.body, R"({"model":"htdemucs_6s","gpuRequested":false})");
}

// A handle whose restart is observed; like the program's, it never returns.
class RestartObserver : public testing_support::RecordingHandle {
 public:
  [[noreturn]] void restart() override {
    {
      // The flag is set and signalled before the base class is called, because that call does not
      // return and nothing after it would run.
      std::lock_guard lock(mutex_);
      restarted_ = true;
    }
    changed_.notify_all();
    testing_support::RecordingHandle::restart();
  }
  bool wait_restarted() {
    std::unique_lock lock(mutex_);
    // The predicate makes the order irrelevant: a restart that happened before the wait began is
    // seen at once. After ten seconds without one the result is false, so the test fails and does
    // not hang.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return restarted_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool restarted_ = false;
};

TEST(Dispatch, RestartAppRestartsThroughTheHandleAndIsNeverAnswered) {
  // The handle and the answer outlive the test: the restarting thread parks for good.
  auto* handle = new RestartObserver();
  auto* answered = new std::atomic<bool>(false);
  // Detached because a join would never finish. The lambda copies the two pointers, and the call
  // object lives on the parked thread's own stack, so nothing refers to the test's locals.
  std::thread([handle, answered] {
    framework::CommandCall call{"restart_app", json::object(), [answered](bool, std::string) { *answered = true; }};
    dispatch_command(*handle, call);
  }).detach();
  EXPECT_TRUE(handle->wait_restarted());
  // Read only after the restart was seen, so an answer given on the way to it would already be
  // recorded.
  EXPECT_FALSE(answered->load());
}

}  // namespace
