/*
 * Runs model downloads against a test server that can redirect, stall, cut a body short or answer
 * with an error status, then checks the files, requests, events and telemetry they leave. The
 * fixture points the data folder at a temporary directory and the download at that server. A
 * typical test puts files in place, starts a download and waits for its outcome event before it
 * looks at the disk. One table of cases covers how a download ends, a second one the byte counts
 * it reports on the way. Separate tests cover throttling, cancelling, refused starts and file
 * system errors.
 */
#include "download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model_server.h"
#include "service_test_support.h"
#include "recording_handle.h"
#include "temp_dir.h"

namespace {

using testing_support::make_body;
using testing_support::read_file;
using testing_support::TelemetryProbe;
using testing_support::write_file;
using testing_support::ModelServer;
using testing_support::RecordingHandle;
using testing_support::Serve;
using testing_support::ServedFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

constexpr uint64_t kMebibyte = 1048576;
const std::string kStandard = "htdemucs_fp16weights.onnx";
const std::string kDrums = "htdemucs_ft_drums_fp16weights.onnx";
const std::string kBass = "htdemucs_ft_bass_fp16weights.onnx";
const std::string kOther = "htdemucs_ft_other_fp16weights.onnx";
const std::string kVocals = "htdemucs_ft_vocals_fp16weights.onnx";

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty text is found at every position and the loop would not
// end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A handle that also checks, as each outcome event is emitted, that the download slot is already empty.
class SlotCheckingHandle : public RecordingHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    // The slot is checked before the base class records the event. A test that wakes up on the
    // event therefore finds the flag already set.
    if (event == "model:done" || event == "model:error") {
      auto state = try_state<AppState>();
      slot_empty_at_outcome = state && !state->download_slot.get();
    }
    RecordingHandle::emit(event, std::move(payload));
  }
  // Atomic because the download's task writes it while the test reads it from its own thread. It
  // stays false when no outcome was emitted or no state is managed.
  std::atomic<bool> slot_empty_at_outcome{false};
};

class DownloadTest : public ::testing::Test {
 protected:
  // The environment variable has to be set before a download starts, because the data folder is
  // looked up through it.
  DownloadTest() : data_home_("XDG_DATA_HOME", data_.path().c_str()) {
    state_->telemetry_tx = telemetry_.handle();
    // Makes the state reachable through `try_state`, which SlotCheckingHandle needs for its look
    // at the slot.
    app_.manage(state_);
    std::filesystem::create_directories(models_dir());
    options_.base_url = server_.base_url();
    // Short, so that the cases with a silent server end quickly. The "300 ms" in their expected
    // error texts comes from this value.
    options_.stall_timeout = std::chrono::milliseconds(300);
  }

  std::filesystem::path models_dir() const { return data_.path() / "com.rovoroduv.rezaz" / "models"; }
  std::filesystem::path model(const std::string& name) const { return models_dir() / name; }
  // The suffix goes behind the full file name, extension included: "a.onnx" is collected in
  // "a.onnx.part".
  std::filesystem::path part(const std::string& name) const { return models_dir() / (name + ".part"); }

  // Final and part files in the models folder, and what the server serves.
  void prepare(const std::map<std::string, std::string>& finals, const std::map<std::string, std::string>& parts,
               const std::map<std::string, ServedFile>& served) {
    for (const auto& [name, content] : finals) write_file(model(name), content);
    for (const auto& [name, content] : parts) write_file(part(name), content);
    for (const auto& [name, file] : served) server_.serve(name, file);
  }

  // Starts the download and waits for its outcome: nothing for "model:done", else the error text.
  std::optional<std::string> run(const std::string& variant) {
    // The return value only tells whether the download was accepted. Failures after that point
    // arrive as a "model:error" event, which is why this expects success even in tests of failing
    // downloads.
    auto started = download_model(app_, *state_, variant, options_);
    EXPECT_TRUE(started.ok());
    return wait_for_outcome();
  }

  std::optional<std::string> wait_for_outcome() {
    EXPECT_TRUE(app_.wait_for([](const auto& events) {
      for (const auto& event : events)
        if (event.name == "model:done" || event.name == "model:error") return true;
      return false;
    })) << "no outcome event";
    // The outcome event is emitted from within the task, so the task is joined before the caller
    // inspects files or telemetry.
    app_.join_tasks();
    // The first outcome in the list wins. A test that runs a second download must call
    // `clear_events` before it, or it gets the first one's result again.
    for (const auto& event : app_.events()) {
      if (event.name == "model:done") return std::nullopt;
      if (event.name == "model:error") return event.json()["message"].get<std::string>();
    }
    // A text rather than nothing, because nothing would read as success.
    return "no outcome";
  }

  std::vector<nlohmann::ordered_json> progress_events() const {
    std::vector<nlohmann::ordered_json> progress;
    for (const auto& event : app_.events_named("model:progress")) progress.push_back(event.json());
    return progress;
  }

  // Declared before `data_home_`, whose initializer takes the path from it; members are built in
  // the order of declaration.
  TempDir data_;
  ScopedEnv data_home_;
  ModelServer server_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  TelemetryProbe telemetry_;
  DownloadOptions options_;
  SlotCheckingHandle app_;  // last: its tasks end before the server and the state go
};

// --- the edge cases of one download, one row each ------------------------------------------------

const std::string kBody = make_body(3000, 1);
// The three bodies differ in length (3000, 2500 and 1800 bytes), so content stored under the wrong
// model's name fails the comparison.
const std::string kOtherBody = make_body(2500, 2);
const std::string kVocalsBody = make_body(1800, 3);

// A row names only what matters to it. Files missing from the two `_after` maps are not looked at,
// whereas `requests` is compared in full, so leaving it empty demands that the server was not
// contacted.
struct DownloadCase {
  std::string name;
  std::string variant = "htdemucs";
  std::map<std::string, std::string> finals_before;
  std::map<std::string, std::string> parts_before;
  std::map<std::string, ServedFile> served;
  // Nothing: "model:done". "{base}" stands for the server's address, "{hostport}" for it without scheme.
  std::optional<std::string> error;
  bool error_is_prefix = false;  // the rest is libcurl's own description
  std::vector<std::pair<std::string, std::optional<std::string>>> requests;  // target, "Range" sent
  std::map<std::string, std::optional<std::string>> finals_after;            // nothing: absent
  std::map<std::string, std::optional<std::string>> parts_after;
  std::string base_url;  // when set, replaces the server's address; "{hostport}" as in `error`
};

std::ostream& operator<<(std::ostream& out, const DownloadCase& c) { return out << c.name; }

const std::string kStandardTarget = "/models/" + kStandard;

// A model base that is no http or https address: nothing is requested, nothing written.
DownloadCase refused_base(std::string name, std::string base_url, const std::string& problem) {
  // `requests` stays empty although the file is served, so the row fails if anything reaches the
  // server. The address in the message is the base as given plus the file name:
  // "{hostport}/models" on host:5000 gives "host:5000/models/" followed by the name.
  return {.name = std::move(name),
          .served = {{kStandard, {kBody}}},
          .error = "download failed: error sending request for url (" + base_url + "/" + kStandard +
                   "): invalid address: " + problem,
          .finals_after = {{kStandard, std::nullopt}},
          .parts_after = {{kStandard, std::nullopt}},
          .base_url = base_url};
}

// The standard model's request answered with a redirect to `location` that must not be followed: the
// download fails with the redirect failure after `requests` requests and writes nothing.
DownloadCase refused_redirect(std::string name, std::string location, size_t requests = 1) {
  // The message names the address first asked for, not the redirect's target. The count includes
  // that first request: a target that is refused at once leaves 1, while a redirect to itself
  // leaves the original plus ten followed ones, 11 in all.
  return {.name = std::move(name),
          .served = {{kStandard, {kBody, Serve::Redirect, 200, {}, std::move(location)}}},
          .error = "download failed: error following redirect for url ({base}" + kStandardTarget + "): ",
          .error_is_prefix = true,
          .requests = std::vector(requests, std::pair{kStandardTarget, std::optional<std::string>()}),
          .finals_after = {{kStandard, std::nullopt}},
          .parts_after = {{kStandard, std::nullopt}}};
}

// A part file of n bytes makes the request ask for "bytes=n-". With 1000 bytes that is
// "bytes=1000-"; with all 3000 it is "bytes=3000-", one past the last offset 2999, which the
// server answers with 416. A server that ignores the range and answers 200 has the part file
// rewritten from its start. An error status leaves the part file as it was, while a body that
// breaks off keeps what had arrived, such as 1500 of 3000 bytes, for a later attempt. Only a
// complete body becomes the final file.
const DownloadCase kDownloadCases[] = {
    {.name = "AllFilesPresent",
     .finals_before = {{kStandard, "model"}},
     .finals_after = {{kStandard, "model"}}},
    {.name = "FinalFileCountsAndPartFileStays",
     .finals_before = {{kStandard, "model"}},
     .parts_before = {{kStandard, "half"}},
     .finals_after = {{kStandard, "model"}},
     .parts_after = {{kStandard, "half"}}},
    {.name = "NoPartFileAsksForEverything",
     .served = {{kStandard, {kBody}}},
     .requests = {{kStandardTarget, std::nullopt}},
     .finals_after = {{kStandard, kBody}},
     .parts_after = {{kStandard, std::nullopt}}},
    {.name = "PartFileOf1000BytesIsResumed",
     .parts_before = {{kStandard, kBody.substr(0, 1000)}},
     .served = {{kStandard, {kBody}}},
     .requests = {{kStandardTarget, "bytes=1000-"}},
     .finals_after = {{kStandard, kBody}},
     .parts_after = {{kStandard, std::nullopt}}},
    {.name = "RangeAnsweredWith200RewritesFromStart",
     .parts_before = {{kStandard, std::string(1000, 'x')}},
     .served = {{kStandard, {kBody, Serve::IgnoreRange}}},
     .requests = {{kStandardTarget, "bytes=1000-"}},
     .finals_after = {{kStandard, kBody}},
     .parts_after = {{kStandard, std::nullopt}}},
    {.name = "CompletePartFileGets416",
     .parts_before = {{kStandard, kBody}},
     .served = {{kStandard, {kBody}}},
     .error = "download failed: HTTP status client error (416 Range Not Satisfiable) for url ({base}" +
              kStandardTarget + ")",
     .requests = {{kStandardTarget, "bytes=3000-"}},
     .finals_after = {{kStandard, std::nullopt}},
     .parts_after = {{kStandard, kBody}}},
    {.name = "NotFoundCreatesNoPartFile",
     .served = {{kStandard, {"", Serve::Status, 404}}},
     .error = "download failed: HTTP status client error (404 Not Found) for url ({base}" + kStandardTarget + ")",
     .requests = {{kStandardTarget, std::nullopt}},
     .finals_after = {{kStandard, std::nullopt}},
     .parts_after = {{kStandard, std::nullopt}}},
    {.name = "ServerErrorLeavesPartFileAlone",
     .parts_before = {{kStandard, "abc"}},
     .served = {{kStandard, {"", Serve::Status, 500}}},
     .error = "download failed: HTTP status server error (500 Internal Server Error) for url ({base}" +
              kStandardTarget + ")",
     .requests = {{kStandardTarget, "bytes=3-"}},
     .parts_after = {{kStandard, "abc"}}},
    {.name = "StatusWithoutStandardPhrase",
     .served = {{kStandard, {"", Serve::Status, 599}}},
     .error = "download failed: HTTP status server error (599 <unknown status code>) for url ({base}" +
              kStandardTarget + ")",
     .requests = {{kStandardTarget, std::nullopt}}},
    {.name = "LaterFileFailingKeepsCompletedOnes",
     .variant = "htdemucs_ft",
     .served = {{kDrums, {kBody}}, {kBass, {"", Serve::Status, 404}}, {kOther, {kOtherBody}}},
     .error = "download failed: HTTP status client error (404 Not Found) for url ({base}/models/" + kBass + ")",
     .requests = {{"/models/" + kDrums, std::nullopt}, {"/models/" + kBass, std::nullopt}},
     .finals_after = {{kDrums, kBody}, {kBass, std::nullopt}, {kOther, std::nullopt}}},
    {.name = "ConnectionDroppedMidBody",
     .served = {{kStandard, {kBody, Serve::DropChunked}}},
     .error = "download interrupted: error decoding response body",
     .requests = {{kStandardTarget, std::nullopt}},
     .finals_after = {{kStandard, std::nullopt}},
     .parts_after = {{kStandard, kBody.substr(0, 1500)}}},
    {.name = "BodyShorterThanContentLengthIsNoModel",
     .served = {{kStandard, {kBody, Serve::CutShort}}},
     .error = "download interrupted: error decoding response body",
     .requests = {{kStandardTarget, std::nullopt}},
     .finals_after = {{kStandard, std::nullopt}},
     .parts_after = {{kStandard, kBody.substr(0, 1500)}}},
    {.name = "ErrorStatusClosedBeforeItsBody",
     .parts_before = {{kStandard, "abc"}},
     .served = {{kStandard, {kBody, Serve::HeadOnly, 404}}},
     .error = "download failed: HTTP status client error (404 Not Found) for url ({base}" + kStandardTarget + ")",
     .requests = {{kStandardTarget, "bytes=3-"}},
     .parts_after = {{kStandard, "abc"}}},
    {.name = "ErrorStatusFallingSilentAfterTheHead",
     .served = {{kStandard, {kBody, Serve::HeadThenSilence, 503}}},
     .error = "download failed: HTTP status server error (503 Service Unavailable) for url ({base}" +
              kStandardTarget + ")",
     .requests = {{kStandardTarget, std::nullopt}},
     .parts_after = {{kStandard, std::nullopt}}},
    {.name = "FineTunedWithSomeFilesPresent",
     .variant = "htdemucs_ft",
     .finals_before = {{kDrums, "drums"}, {kBass, "bass"}},
     .parts_before = {{kOther, kOtherBody.substr(0, 700)}},
     .served = {{kOther, {kOtherBody}}, {kVocals, {kVocalsBody}}},
     .requests = {{"/models/" + kOther, "bytes=700-"}, {"/models/" + kVocals, std::nullopt}},
     .finals_after = {{kDrums, "drums"}, {kBass, "bass"}, {kOther, kOtherBody}, {kVocals, kVocalsBody}},
     .parts_after = {{kOther, std::nullopt}, {kVocals, std::nullopt}}},
    {.name = "ServerFallingSilentAfterTheHead",
     .served = {{kStandard, {kBody, Serve::StallAfterHead}}},
     .error = "download interrupted: no data received for 300 ms",
     .requests = {{kStandardTarget, std::nullopt}},
     .finals_after = {{kStandard, std::nullopt}},
     .parts_after = {{kStandard, kBody.substr(0, 100)}}},
    {.name = "ServerNeverAnswering",
     .served = {{kStandard, {kBody, Serve::StallBeforeHead}}},
     .error = "download failed: error sending request for url ({base}" + kStandardTarget +
              "): no answer within 300 ms",
     .requests = {{kStandardTarget, std::nullopt}},
     .parts_after = {{kStandard, std::nullopt}}},
    {.name = "RedirectIsFollowed",
     .served = {{kStandard, {kBody, Serve::Redirect}}},
     .requests = {{kStandardTarget, std::nullopt}, {"/moved/" + kStandard, std::nullopt}},
     .finals_after = {{kStandard, kBody}}},
    {.name = "EmptyBodyGivesEmptyModelFile",
     .served = {{kStandard, {""}}},
     .requests = {{kStandardTarget, std::nullopt}},
     .finals_after = {{kStandard, ""}},
     .parts_after = {{kStandard, std::nullopt}}},
    {.name = "NoServerListening",
     .error = "download failed: error sending request for url (http://127.0.0.1:1/models/" + kStandard + "): ",
     .error_is_prefix = true,
     .parts_after = {{kStandard, std::nullopt}},
     .base_url = "http://127.0.0.1:1/models"},
    // A base without a scheme of its own is no address: libcurl must not guess http for it.
    refused_base("BaseWithoutSchemeIsNotGuessed", "{hostport}/models", "no http or https scheme"),
    refused_base("BaseWithAnotherSchemeIsRefused", "ftp://{hostport}/models", "the scheme ftp is not http or https"),
    // Redirects are followed to http and https only, ten at most.
    refused_redirect("RedirectToFtpCannotBeFollowed", "ftp://127.0.0.1/x.onnx"),
    refused_redirect("RedirectToAFileCannotBeFollowed", "file:///etc/hostname"),
    refused_redirect("RedirectTargetThatDoesNotParse", "http://[zz/x"),
    refused_redirect("EndlessRedirects", kStandardTarget, 11),
};

// Each row gets a new fixture, and with it its own folder, server and state, so no row sees the
// files of another.
class DownloadCaseTest : public DownloadTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadCaseTest, EndsAsExpected) {
  const DownloadCase& c = GetParam();
  prepare(c.finals_before, c.parts_before, c.served);
  const std::string host_port = server_.root_url().substr(std::string("http://").size());
  // The server's address is known only at run time, so the table holds a placeholder that is
  // filled in here. Rows without a base keep the one set by the fixture.
  if (!c.base_url.empty()) options_.base_url = replace_all(c.base_url, "{hostport}", host_port);

  const auto outcome = run(c.variant);

  // The total is a fixed size per variant, not the sum of the served bodies: 158 * 1048576 =
  // 165675008 bytes for the standard model and 630 * 1048576 = 660602880 for the fine-tuned one.
  const uint64_t total = (c.variant == "htdemucs_ft" ? 630 : 158) * kMebibyte;
  const auto progress = progress_events();
  if (!c.error) {
    EXPECT_EQ(outcome, std::nullopt);
    ASSERT_FALSE(progress.empty());
    // The bodies here are a few thousand bytes, so `received` can equal the total only through the
    // closing event, which reports the full size whatever was transferred.
    EXPECT_EQ(progress.back()["received"], total);
    EXPECT_EQ(progress.back()["total"], total);
  } else {
    ASSERT_TRUE(outcome.has_value());
    // "{base}" is the root address without "/models", because the rows add the full target
    // themselves.
    const std::string expected =
        replace_all(replace_all(*c.error, "{base}", server_.root_url()), "{hostport}", host_port);
    if (c.error_is_prefix)
      EXPECT_TRUE(outcome->starts_with(expected)) << *outcome;
    else
      EXPECT_EQ(*outcome, expected);
    // A failed download must not send the closing event, or a progress display would jump to 100
    // percent just before the error.
    for (const auto& event : progress) EXPECT_LT(event["received"].get<uint64_t>(), total);
  }
  if (c.requests.empty() && c.served.empty() && c.error == std::nullopt) {
    EXPECT_EQ(progress.size(), 1u) << "all present: only the closing event";
  }

  const auto requests = server_.http().requests();
  // Stops the test on a mismatch, since the loop below uses the same index for both lists.
  ASSERT_EQ(requests.size(), c.requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].target, c.requests[i].first);
    if (c.requests[i].second)
      EXPECT_EQ(requests[i].header("range"), *c.requests[i].second);
    else
      EXPECT_FALSE(requests[i].has_header("range")) << requests[i].target;
  }
  // `read_file` gives nothing for an absent file, so the comparison tells "must not exist" apart
  // from "must exist and be empty", as the empty body's row needs.
  for (const auto& [name, content] : c.finals_after) EXPECT_EQ(read_file(model(name)), content) << name;
  for (const auto& [name, content] : c.parts_after) EXPECT_EQ(read_file(part(name)), content) << name;
  // The slot has to be free before the outcome is announced, so that a listener can start the next
  // download straight from that event.
  EXPECT_TRUE(app_.slot_empty_at_outcome.load());
  // One telemetry entry per accepted download, whether it succeeded or failed.
  EXPECT_EQ(telemetry_.take_count("model_download"), 1u);
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits, without blanks.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadCaseTest, ::testing::ValuesIn(kDownloadCases),
                         [](const auto& info) { return info.param.name; });

// --- what "received" counts ---------------------------------------------------------------------

// The events of one fetched file lie above the bytes done before it and at most that plus its size.
struct ProgressWindow {
  // Exclusive: even the first event of a file already includes some of its new bytes.
  uint64_t above;
  uint64_t at_most;
};

struct ProgressCase {
  std::string name;
  std::string variant;
  std::map<std::string, std::string> finals_before;
  std::map<std::string, std::string> parts_before;
  std::map<std::string, ServedFile> served;  // served slowly, so that every file has progress events
  std::vector<ProgressWindow> windows;       // one per fetched file, in the order fetched
};

std::ostream& operator<<(std::ostream& out, const ProgressCase& c) { return out << c.name; }

const std::string kPresentDrums = make_body(70000, 6);
const std::string kPresentBass = make_body(50000, 7);
const std::string kSlowBody = make_body(30000, 8);
const std::string kLongerSlowBody = make_body(50000, 9);

// In the first row the present files give 70000 + 50000 = 120000, so the first 30000-byte body is
// reported above 120000 and up to 150000, the next one up to 180000. In the second row the 60000
// old part bytes are dropped on the 200 answer, so counting starts at 70000 and not at 130000. In
// the third they are kept: the count starts at 20000 and ends at the full 50000.
const ProgressCase kProgressCases[] = {
    {.name = "PresentAndCompletedFilesCount",
     .variant = "htdemucs_ft",
     .finals_before = {{kDrums, kPresentDrums}, {kBass, kPresentBass}},
     .served = {{kOther, {kSlowBody, Serve::Slow}}, {kVocals, {kSlowBody, Serve::Slow}}},
     .windows = {{120000, 150000}, {150000, 180000}}},
    {.name = "RangeAnsweredWith200StartsAgainAtTheBytesDoneBefore",
     .variant = "htdemucs_ft",
     .finals_before = {{kDrums, kPresentDrums}, {kOther, "other"}, {kVocals, "vocals"}},
     .parts_before = {{kBass, std::string(60000, 'x')}},
     .served = {{kBass, {kSlowBody, Serve::SlowIgnoreRange}}},
     .windows = {{70000, 100000}}},
    {.name = "RangeAnsweredWith206StartsAtTheResumeOffset",
     .variant = "htdemucs",
     .parts_before = {{kStandard, kLongerSlowBody.substr(0, 20000)}},
     .served = {{kStandard, {kLongerSlowBody, Serve::Slow}}},
     .windows = {{20000, 50000}}},
};

class DownloadProgressTest : public DownloadTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(DownloadProgressTest, ReceivedCountsTheBytesDoneBefore) {
  const ProgressCase& c = GetParam();
  prepare(c.finals_before, c.parts_before, c.served);
  ASSERT_EQ(run(c.variant), std::nullopt);

  auto progress = progress_events();
  ASSERT_FALSE(progress.empty());
  progress.pop_back();  // the closing event, "received" = "total"
  std::vector<size_t> events_per_window(c.windows.size());
  // Only moves forward. In the first row 150000 still belongs to the first file and 150001 to the
  // second; a count that later falls back below the current window's start fails the `above`
  // check.
  size_t window = 0;
  for (const auto& event : progress) {
    const uint64_t received = event["received"];
    while (window < c.windows.size() && received > c.windows[window].at_most) ++window;
    // Must stop the test here, because the next lines index with `window`.
    ASSERT_LT(window, c.windows.size()) << "received " << received << " is beyond every file";
    EXPECT_GT(received, c.windows[window].above) << "received " << received;
    ++events_per_window[window];
  }
  // Without this a file that sent no progress at all would go unnoticed, as the loop above simply
  // steps over its window.
  for (size_t i = 0; i < c.windows.size(); ++i) EXPECT_GT(events_per_window[i], 0u) << "file " << i;
  for (const auto& [name, file] : c.served) EXPECT_EQ(read_file(model(name)), file.body) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadProgressTest, ::testing::ValuesIn(kProgressCases),
                         [](const auto& info) { return info.param.name; });

// --- progress, cancel and the one-download rule -------------------------------------------------

TEST_F(DownloadTest, ProgressIsThrottledStartsAtTheResumeOffsetAndEndsAtTotal) {
  const std::string body = make_body(60000, 4);
  write_file(part(kStandard), body.substr(0, 1000));
  server_.serve(kStandard, {body, Serve::Slow});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run("htdemucs"), std::nullopt);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  const auto progress = progress_events();
  // The check of the last but one event below needs at least two.
  ASSERT_GE(progress.size(), 2u);
  // At most one event per 200 ms plus the closing one: a run of 1000 ms may send 6. The time is
  // taken from before the start, so it covers the whole transfer.
  EXPECT_LE(progress.size(), static_cast<size_t>(elapsed.count() / 200 + 1));
  EXPECT_GE(progress.front()["received"].get<uint64_t>(), 1000u);
  // Leaves out the last event, which jumps from the bytes really received, at most 60000 here, to
  // the variant's fixed total.
  for (size_t i = 1; i + 1 < progress.size(); ++i)
    EXPECT_GE(progress[i]["received"].get<uint64_t>(), progress[i - 1]["received"].get<uint64_t>());
  EXPECT_EQ(progress[progress.size() - 2]["received"].get<uint64_t>() <= body.size(), true);
  EXPECT_EQ(app_.events_named("model:progress").back().payload,
            R"({"variant":"htdemucs","received":165675008,"total":165675008})");
  EXPECT_EQ(app_.events_named("model:done").front().payload, R"({"variant":"htdemucs"})");
  EXPECT_EQ(read_file(model(kStandard)), body);
}

TEST_F(DownloadTest, CancelWhileDataFlowsKeepsThePartFileForTheNextAttempt) {
  // Large and served slowly, so that the cancel arrives while most of the body is still to come.
  const std::string body = make_body(400000, 5);
  server_.serve(kStandard, {body, Serve::Slow});
  ASSERT_TRUE(download_model(app_, *state_, "htdemucs", options_).ok());
  // Waiting for progress makes sure that some bytes have arrived, otherwise the part file could be
  // missing or empty.
  ASSERT_TRUE(app_.wait_for_event("model:progress"));
  cancel_download(*state_);
  EXPECT_EQ(wait_for_outcome(), "download cancelled");
  EXPECT_EQ(app_.events_named("model:error").front().payload,
            R"({"message":"download cancelled","variant":"htdemucs"})");

  const auto kept = read_file(part(kStandard));
  ASSERT_TRUE(kept.has_value());
  EXPECT_GT(kept->size(), 0u);
  EXPECT_LT(kept->size(), body.size());
  // The kept bytes must be an exact beginning of the body, because the next attempt appends to
  // them without fetching them again.
  EXPECT_EQ(*kept, body.substr(0, kept->size()));
  EXPECT_FALSE(std::filesystem::exists(model(kStandard)));

  // Drops the "download cancelled" event, which the next `run` would otherwise take for its own
  // outcome.
  app_.clear_events();
  server_.serve(kStandard, {body});
  EXPECT_EQ(run("htdemucs"), std::nullopt);
  EXPECT_EQ(server_.http().requests().back().header("range"), "bytes=" + std::to_string(kept->size()) + "-");
  EXPECT_EQ(read_file(model(kStandard)), body);
}

TEST_F(DownloadTest, CancelEndsADownloadWhileTheServerIsSilent) {
  // Far longer than the 3 seconds allowed below, so only the cancel can end this download in time,
  // not the stall timeout.
  options_.stall_timeout = std::chrono::seconds(60);
  server_.serve(kStandard, {kBody, Serve::StallAfterHead});
  ASSERT_TRUE(download_model(app_, *state_, "htdemucs", options_).ok());
  ASSERT_TRUE(server_.http().wait_for_requests(1));
  // Gives the download time to get past the head and into its wait for data, the state this test
  // is about.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cancel_download(*state_);
  ASSERT_TRUE(app_.wait_for_event("model:error", 1, std::chrono::seconds(3)));
  EXPECT_EQ(wait_for_outcome(), "download cancelled");
}

TEST_F(DownloadTest, CancelBetweenFilesStopsAtTheNextFile) {
  server_.serve(kDrums, {kBody});
  // The hook cancels from the server's side while the second file is being served, so the test
  // needs no timing of its own. By then the first file is complete and has to stay.
  server_.serve(kBass, {kOtherBody, Serve::Whole, 200, [this] { cancel_download(*state_); }});
  EXPECT_EQ(run("htdemucs_ft"), "download cancelled");
  EXPECT_EQ(read_file(model(kDrums)), kBody);
  EXPECT_FALSE(std::filesystem::exists(model(kBass)));
  // The fine-tuned variant has four files; the remaining two must not be requested after the
  // cancel.
  ASSERT_EQ(server_.http().requests().size(), 2u);
  EXPECT_EQ(server_.http().requests()[1].target, "/models/" + kBass);
}

TEST_F(DownloadTest, CancelWithoutDownloadChangesNothing) {
  // No download holds the slot, so there is nothing to cancel, and the call must not be remembered
  // for the next one either.
  cancel_download(*state_);
  EXPECT_FALSE(state_->download_slot.get());
  server_.serve(kStandard, {kBody});
  EXPECT_EQ(run("htdemucs"), std::nullopt) << "a later download starts with a fresh token";
}

TEST_F(DownloadTest, SecondDownloadIsRefusedUntilTheFirstHasEnded) {
  server_.serve(kStandard, {kBody, Serve::StallAfterHead});
  options_.stall_timeout = std::chrono::seconds(60);
  ASSERT_TRUE(download_model(app_, *state_, "htdemucs", options_).ok());
  // Another variant is refused just like the same one: the limit is one download at a time, not
  // one per model.
  for (const char* variant : {"htdemucs", "htdemucs_6s"}) {
    auto second = download_model(app_, *state_, variant, options_);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "a download is already in progress");
  }
  cancel_download(*state_);
  EXPECT_EQ(wait_for_outcome(), "download cancelled");
  // Three starts were tried but only the accepted one is counted; the refusals leave no telemetry.
  EXPECT_EQ(telemetry_.take_count("model_download"), 1u);

  app_.clear_events();
  server_.serve(kStandard, {kBody});
  EXPECT_EQ(run("htdemucs"), std::nullopt);
  EXPECT_EQ(read_file(model(kStandard)), kBody);
}

TEST_F(DownloadTest, UnknownVariantIsRefusedAsWritten) {
  // Other case, a trailing blank and an empty name: the name must match exactly and comes back in
  // the message untrimmed.
  for (const char* variant : {"HTDEMUCS", "htdemucs ", ""}) {
    auto refused = download_model(app_, *state_, variant, options_);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), std::string("unknown model variant: ") + variant);
  }
  // Joined first, so that an event from a wrongly started task would be in the list by now.
  app_.join_tasks();
  EXPECT_TRUE(app_.events().empty());
  // A refused name must not occupy the slot, or each later download would be turned away.
  EXPECT_FALSE(state_->download_slot.get());
  EXPECT_EQ(telemetry_.take_count("model_download"), 0u);
}

TEST_F(DownloadTest, UnresolvableDataFolderIsReported) {
  // With both variables unset there is no place to derive the data folder from. The start is still
  // accepted, and the failure arrives as an event.
  ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(run("htdemucs"), "unknown path");
  EXPECT_EQ(app_.events_named("model:error").front().payload, R"({"message":"unknown path","variant":"htdemucs"})");
}

TEST_F(DownloadTest, FileSystemErrorsAreTheSystemsText) {
  // The models folder cannot be made below a file.
  write_file(data_.path() / "file", "");
  {
    // The inner scope ends this override before the second half, which needs the fixture's own
    // folder again.
    ScopedEnv data_is_a_file("XDG_DATA_HOME", (data_.path() / "file").c_str());
    EXPECT_EQ(run("htdemucs"), "Not a directory (os error 20)");
  }
  // The part file's name is taken by a folder.
  app_.clear_events();
  server_.serve(kStandard, {kBody});
  // A folder cannot be opened for writing, so the download fails on its part file and no final
  // file may appear.
  std::filesystem::create_directories(part(kStandard));
  EXPECT_EQ(run("htdemucs"), "Is a directory (os error 21)");
  EXPECT_FALSE(std::filesystem::exists(model(kStandard)));
}

TEST(DownloadNames, PartFileReplacesTheExtension) {
  // The suffix follows ".onnx" instead of taking its place, in line with `part` in the fixture.
  EXPECT_EQ(part_path("/m/htdemucs_fp16weights.onnx"), "/m/htdemucs_fp16weights.onnx.part");
  // The comparison is on the exact text, so it also fixes the order of the keys; the total is the
  // fine-tuned variant's 630 * 1048576.
  EXPECT_EQ(serialize_model_progress({"htdemucs_ft", 5, 660602880}),
            R"({"variant":"htdemucs_ft","received":5,"total":660602880})");
}

}  // namespace
