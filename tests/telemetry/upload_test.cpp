/*
 * Checks what the telemetry upload sends and what it leaves in the worker's buffer afterwards.
 * Most tests build a worker aimed at a local server, call flush_events directly on the test's own
 * thread, then compare worker.events with the events put in. That buffer is the sign of the
 * outcome: empty after an accepted upload, otherwise the same events in the same order, cut to the
 * newest 500. The servers record or script the other side, so a test can also tell whether a
 * request was made at all.
 */
#include "upload.h"

#include <gtest/gtest.h>

#include <cmath>

#include "case_names.h"
#include "event_matchers.h"
#include "loopback_server.h"
#include "raw_answer_server.h"
#include "worker_fixture.h"

namespace {

using telemetry_testing::LoopbackServer;
using telemetry_testing::RawAnswerServer;

TEST(TelemetryPayload, KeysSortedValueBeforeNameAndTheFixedNumberForm) {
  // Only build_payload runs here, so nothing connects to this address. The values cover each
  // number form: 1500 keeps a fraction part as 1500.0, 1e16 and 1.5e-7 take an exponent, and NaN
  // and infinity, which JSON cannot express, become null while the event itself stays.
  const TelemetryWorker worker =
      test_worker("http://127.0.0.1:9/api/telemetry",
                  {named("app_open"), valued("separate_run", 1500), valued("nan", std::nan("")),
                   valued("inf", INFINITY), valued("big", 1e16), valued("small", 1.5e-7), named("q\"\\\n\xC3\xA9")});
  // An event without a value has no "d" key at all, which differs from the null of a non-finite
  // one. In the last name the quote, backslash and newline are escaped, but the two UTF-8 bytes of
  // the accented letter pass through as they are.
  EXPECT_EQ(build_payload(worker),
            "{\"app\":\"rezaz\",\"events\":[{\"e\":\"app_open\"},{\"d\":1500.0,\"e\":\"separate_run\"},"
            "{\"d\":null,\"e\":\"nan\"},{\"d\":null,\"e\":\"inf\"},{\"d\":1e+16,\"e\":\"big\"},"
            "{\"d\":1.5e-7,\"e\":\"small\"},{\"e\":\"q\\\"\\\\\\n\xC3\xA9\"}],"
            "\"installId\":\"00112233445566778899aabbccddeeff\",\"os\":\"linux\",\"version\":\"0.5.0\"}");
}

TEST(FlushEvents, PostsTheBodyWithOnlyTheContentTypeHeaderOfOurs) {
  LoopbackServer server;
  // Large enough that libcurl would otherwise ask for "Expect: 100-continue".
  TelemetryWorker worker = test_worker(server.base() + "/api/telemetry", numbered_events("event_", 600));
  // Built before the flush because an accepted upload empties worker.events, and a payload built
  // afterwards would no longer hold the 600 events.
  const std::string body = build_payload(worker);
  flush_events(worker);

  // ASSERT rather than EXPECT: with no request, requests[0] below would read past the end.
  ASSERT_EQ(server.requests().size(), 1u);
  const auto requests = server.requests();
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/telemetry");
  EXPECT_EQ(request.body, body) << "one request carries the whole buffer";
  EXPECT_EQ(request.headers, (std::map<std::string, std::string>{{"accept", "*/*"},
                                                                 {"content-length", std::to_string(body.size())},
                                                                 {"content-type", "application/json"},
                                                                 {"host", server.base().substr(7)}}));
  EXPECT_TRUE(worker.events.empty());
}

// An answer status and whether flush_events must count it as success, which means emptying the
// buffer.
struct StatusCase {
  int status;
  bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and shows the status in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.status; }

class FlushStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(FlushStatus, OnlyTwoHundredsEmptyTheBuffer) {
  LoopbackServer server;
  server.answer_with(GetParam().status);
  // Kept as a separate copy for the comparison, since the worker owns and changes its own vector.
  const auto events = numbered_events("e", 3);
  TelemetryWorker worker = test_worker(server.base() + "/api/telemetry", events);
  flush_events(worker);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(worker.events, GetParam().accepted ? std::vector<Event>{} : events);
}

// 299 and 300 sit on either side of the upper border. 204 shows that an answer without a body is
// enough.
INSTANTIATE_TEST_SUITE_P(Statuses, FlushStatus,
                         testing::Values(StatusCase{200, true}, StatusCase{201, true}, StatusCase{204, true},
                                         StatusCase{299, true}, StatusCase{300, false}, StatusCase{400, false},
                                         StatusCase{404, false}, StatusCase{500, false}, StatusCase{503, false}));

// Only the head of the answer counts: once a complete head has come, its status decides, whatever
// happens to the body afterwards; a head cut short is no answer.
struct AnswerCase {
  const char* name;
  // The raw bytes of the answer, status line and line ends included, so a case can stop at any
  // point.
  std::string answer;
  bool accepted;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class FlushAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(FlushAnswer, IsJudgedByItsHead) {
  RawAnswerServer server(GetParam().answer);
  const auto events = numbered_events("e", 3);
  // The one-second time-out ends the cases whose body or final head never arrives. The accepted
  // ones among them must still empty the buffer, although the transfer itself did not finish.
  TelemetryWorker worker =
      test_worker(server.base() + "/api/telemetry", events, std::chrono::milliseconds(1000));
  flush_events(worker);
  EXPECT_EQ(worker.events, GetParam().accepted ? std::vector<Event>{} : events);
}

// The blank line makes the difference: "head_cut_short" has a 200 status and a length but lacks
// the final empty line, so it fails. An interim 100 is not a final answer either; it needs the 204
// behind it to succeed.
INSTANTIATE_TEST_SUITE_P(
    Answers, FlushAnswer,
    testing::Values(
        AnswerCase{"ok_head_whose_body_never_comes", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true},
        AnswerCase{"ok_head_without_length_on_an_open_connection", "HTTP/1.1 200 OK\r\n\r\n", true},
        AnswerCase{"ok_head_whose_body_stops_short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\"", true},
        AnswerCase{"ok_after_an_interim_answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", true},
        AnswerCase{"error_head_whose_body_never_comes", "HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\n", false},
        AnswerCase{"head_cut_short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n", false},
        AnswerCase{"interim_answer_only", "HTTP/1.1 100 Continue\r\n\r\n", false}),
    CaseName());

// A followed redirection's own head does not decide: the final answer's status does.
TEST(FlushEvents, TheStatusAfterARedirectionDecides) {
  for (const StatusCase c : {StatusCase{200, true}, StatusCase{500, false}}) {
    LoopbackServer target;
    target.answer_with(c.status);
    // The target server is created first because its address goes into the Location header. Status
    // 307 obliges the client to repeat the request with the same method, which the POST check
    // below relies on.
    RawAnswerServer redirect("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target.base() +
                             "/moved\r\nContent-Length: 0\r\n\r\n");
    const auto events = numbered_events("e", 2);
    TelemetryWorker worker = test_worker(redirect.base() + "/api/telemetry", events, std::chrono::milliseconds(2000));
    flush_events(worker);
    EXPECT_EQ(worker.events, c.accepted ? std::vector<Event>{} : events) << c.status;
    // The request must really have reached the target; otherwise the 500 case would also pass if
    // the redirection were simply not followed.
    ASSERT_EQ(target.requests().size(), 1u) << c.status;
    EXPECT_EQ(target.requests()[0].target, "/moved");
    EXPECT_EQ(target.requests()[0].method, "POST");
  }
}

// A redirection is followed to http and https only.
TEST(FlushEvents, RedirectionToAnotherProtocolFails) {
  // Neither location leads to an HTTP status that could count as success. The file location needs
  // no network, so following it would not fail merely for want of a server.
  for (const char* location : {"ftp://127.0.0.1/api/telemetry", "file:///etc/hostname"}) {
    RawAnswerServer redirect("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + std::string(location) +
                             "\r\nContent-Length: 0\r\n\r\n");
    const auto events = numbered_events("e", 2);
    TelemetryWorker worker = test_worker(redirect.base() + "/api/telemetry", events, std::chrono::milliseconds(2000));
    flush_events(worker);
    EXPECT_EQ(worker.events, events) << location;
  }
}

TEST(FlushEvents, FailureKeepsTheNewestFiveHundredInOrder) {
  LoopbackServer server;
  server.answer_with(500);
  TelemetryWorker worker = test_worker(server.base() + "/api/telemetry", numbered_events("e", 520));
  flush_events(worker);
  // Of e-events 0 to 519 the 20 oldest go, which leaves 500 starting at number 20.
  EXPECT_EQ(worker.events, numbered_events("e", 500, 20));

  worker.events = numbered_events("e", 500);
  flush_events(worker);
  EXPECT_EQ(worker.events, numbered_events("e", 500)) << "at the limit nothing is dropped";
  // Both flushes reached the server, so the buffers above were cut after a refused upload and not
  // by skipping it.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(FlushEvents, NothingIsSentForAnEmptyBufferOrWithAnalyticsOff) {
  LoopbackServer server;
  TelemetryWorker empty = test_worker(server.base() + "/api/telemetry", {});
  flush_events(empty);

  TelemetryWorker off = test_worker(server.base() + "/api/telemetry", numbered_events("e", 3));
  off.enabled = false;
  flush_events(off);
  // Being disabled does not make flush_events clear the buffer; it returns with the three events
  // in place.
  EXPECT_EQ(off.events, numbered_events("e", 3));
  // Both workers point at this one server, so a single check covers the empty and the disabled
  // case.
  EXPECT_TRUE(server.requests().empty());
}

TEST(FlushEvents, UnusableAddressesFailLikeTheNetwork) {
  LoopbackServer server;
  // Host and port of a running server: if the missing scheme were guessed as http, as libcurl does
  // by default, the request would arrive and the last check would fail.
  const std::string host_port = server.base().substr(7);
  const std::vector<std::string> urls = {
      "/api/telemetry",                         // empty base
      host_port + "/api/telemetry",             // no scheme
      "ftp://" + host_port + "/api/telemetry",  // not HTTP
      "file:///api/telemetry",                  // not HTTP
      "http://127.0.0.1:99999/api/telemetry",   // no such port
      "http:// 127.0.0.1/api/telemetry",        // space in the host
  };
  for (const std::string& url : urls) {
    // 501 events are one over the limit, so the failure path shows itself: number 0 is dropped and
    // 500 remain from number 1. An early return that left the buffer alone would keep all 501.
    TelemetryWorker worker = test_worker(url, numbered_events("e", 501));
    flush_events(worker);
    EXPECT_EQ(worker.events, numbered_events("e", 500, 1)) << url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(FlushEvents, NoListenerFailsAndKeepsTheEvents) {
  std::string url;
  {
    // The server's scope ends before the flush, which leaves a well-formed address that used to
    // have a listener.
    LoopbackServer gone;
    url = gone.base() + "/api/telemetry";
  }
  TelemetryWorker worker = test_worker(url, numbered_events("e", 2));
  flush_events(worker);
  EXPECT_EQ(worker.events, numbered_events("e", 2));
}

TEST(FlushEvents, TimeOutKeepsTheEvents) {
  LoopbackServer server;
  // The answer comes after 1500 ms, well beyond the 200 ms the client waits.
  server.delay_answers(std::chrono::milliseconds(1500));
  TelemetryWorker worker =
      test_worker(server.base() + "/api/telemetry", numbered_events("e", 2), std::chrono::milliseconds(200));
  flush_events(worker);  // the late 200 would have emptied the buffer
  EXPECT_EQ(worker.events, numbered_events("e", 2));
}

TEST(FlushEvents, DoubledSlashIsSentUnchanged) {
  LoopbackServer server;
  TelemetryWorker worker = test_worker(server.base() + "//api/telemetry", numbered_events("e", 1));
  flush_events(worker);
  ASSERT_EQ(server.requests().size(), 1u);
  // The path must not be normalised to a single slash on its way to the server.
  EXPECT_EQ(server.requests()[0].target, "//api/telemetry");
  EXPECT_TRUE(worker.events.empty());
}

}  // namespace
