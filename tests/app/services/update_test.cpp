/*
 * Exercises the update check from its pure parts up to the network: reading versions and
 * manifests, deciding whether an update is available or required, the JSON form, and opening the
 * download page. The pure functions run through tables of cases. The network tests store an answer
 * in the fixture, then call check_updates, whose request reaches a loopback server through the
 * ROVORODUV_API_BASE variable. Error texts are expected to name the built-in host even while
 * requests go elsewhere.
 */
#include "update.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "build_config.h"
#include "json_form.h"
#include "loopback_http_server.h"
#include "recording_handle.h"
#include "temp_dir.h"
#include "nested_json.h"

namespace {

using testing_support::nested_arrays;

using testing_support::HttpConnection;
using testing_support::HttpRequest;
using testing_support::LoopbackHttpServer;
using testing_support::RecordingHandle;
using testing_support::ScopedEnv;

// The host of the built-in service address, as the error texts name it.
std::string built_in_host() {
  std::string host = build_config::kApiBase;
  host = host.substr(host.find("://") + 3);
  return host.substr(0, host.find_first_of(":/"));
}

// --- versions ----------------------------------------------------------------------------------

struct VersionCase {
  std::string text;
  // Empty means the text must be refused.
  std::optional<VersionTriple> expected;
};

// White space, Unicode kinds included, is trimmed around the whole text but not inside it, so "
// 1.2.3\n" passes and "1. 2.3" does not. Each number may have leading zeros and one plus sign.
// 18446744073709551615 is the largest 64-bit value; one more is refused, not wrapped round to 0.
TEST(ParseVersion, ReadsThreeDecimalNumbers) {
  const VersionTriple one_two_three{1, 2, 3};
  // The literal with the no-break space is split in two because a hex escape takes every hex digit
  // that follows: joined, \xA0 would swallow the 1 of "1.2.3".
  const VersionCase cases[] = {
      {"1.2.3", one_two_three},
      {"01.002.3", one_two_three},
      {"+1.2.3", one_two_three},
      {" 1.2.3\n", one_two_three},
      {"\t\xC2\xA0" "1.2.3\xE3\x80\x80", one_two_three},  // no-break and ideographic spaces
      {"0.10.0", VersionTriple{0, 10, 0}},
      {"18446744073709551615.0.0", VersionTriple{UINT64_MAX, 0, 0}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1..3", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"+.2.3", std::nullopt},
      {"1.+2.3", one_two_three},
      {"1. 2.3", std::nullopt},
      {"1.2.3\xE2\x80\x8B", std::nullopt},  // a zero-width space is not white space
      {"\xEF\xBC\x91.2.3", std::nullopt},   // a full-width digit is not a digit
  };
  // The quotes make leading and trailing white space visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << '"' << c.text << '"';
}

// --- the manifest ------------------------------------------------------------------------------

struct ManifestCase {
  // Only borrowed, so a body built at run time must outlive the table, as deep_extra does.
  const char* body;
  bool accepted;
  // Compared only when the body is accepted; left out, it expects all four fields to be empty.
  UpdateManifest expected = {};
};


// An array needs exactly four entries, in the order latest, minSupported, url, notes, with null
// for a missing one, while an object may leave out any key. A repeated known key is refused but a
// repeated unknown one is not. White space may surround the value; a byte order mark or any other
// trailing text may not.
TEST(ParseUpdateManifest, AcceptsAnObjectOrFourTexts) {
  // The nesting sits under an unknown key, whose value is otherwise skipped, so this shows that
  // the bound applies to skipped values too.
  const std::string deep_extra = R"({"latest":"1.0.0","extra":)" + nested_arrays(100000) + "}";
  const ManifestCase cases[] = {
      {R"({"latest":"0.6.0","minSupported":"0.4.0","url":"https://x/dl","notes":"n"})", true,
       {"0.6.0", "0.4.0", "https://x/dl", "n"}},
      {R"({})", true},
      {" \n{\"latest\":null}\t ", true},
      {R"({"latest":"1.0.0","extra":{"deep":[1,2]},"other":5,"other":6,"Latest":7})", true, {"1.0.0"}},
      // Unknown keys are skipped whatever number they hold; a known key beyond a double's range is no text.
      {R"({"latest":"1.0.0","extra":1e400,"more":[-1E999]})", true, {"1.0.0"}},
      {R"({"latest":1e400})", false},
      {R"(["0.6.0",null,"https://x",1e400])", false},
      // Nesting beyond the bound is refused before anything is built from it.
      {deep_extra.c_str(), false},
      {R"(["0.6.0",null,"https://x",null])", true, {"0.6.0", std::nullopt, "https://x"}},
      {R"(["0.6.0",null,"https://x"])", false},
      {R"(["0.6.0",null,"https://x",null,null])", false},
      {R"(["0.6.0",1,"https://x",null])", false},
      {R"({"latest":6})", false},
      {R"({"notes":["a"]})", false},
      {R"({"latest":"0.6.0","latest":"0.7.0"})", false},
      {R"({"latest":"0.6.0"} x)", false},
      {R"({"latest":"0.6.0"}{})", false},
      {"", false},
      {"\xEF\xBB\xBF{}", false},
      {R"("0.6.0")", false},
      {"null", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    auto manifest = parse_update_manifest(c.body);
    // Stops the whole table at the first mismatch, because the field checks below dereference the
    // manifest.
    ASSERT_EQ(manifest.has_value(), c.accepted) << c.body;
    if (!manifest) continue;
    EXPECT_EQ(manifest->latest, c.expected.latest) << c.body;
    EXPECT_EQ(manifest->minSupported, c.expected.minSupported) << c.body;
    EXPECT_EQ(manifest->url, c.expected.url) << c.body;
    EXPECT_EQ(manifest->notes, c.expected.notes) << c.body;
  }
}

// The running version is 0.5.0. Numbers are compared, not text: 0.10.0 is newer because 10 > 5. An
// equal version is no update, and a missing or unreadable one sets neither flag. The flags are
// independent: latest 0.4.9 with minimum 0.5.1 gives a required update though none is available.
TEST(UpdateInfoFrom, ComparesWithTheRunningVersion) {
  struct Case {
    std::optional<std::string> latest, min_supported;
    bool available, required;
  };
  const Case cases[] = {
      {"0.6.0", "0.4.0", true, false},  {"0.5.0", std::nullopt, false, false},
      {"0.4.9", "0.5.1", false, true},  {"0.10.0", "0.5.0", true, false},
      {"v0.6.0", "v9.0.0", false, false}, {"0.6", "1", false, false},
      {std::nullopt, std::nullopt, false, false}, {"1.0.0", "0.5.0", true, false},
  };
  for (const auto& c : cases) {
    auto info = update_info_from({c.latest, c.min_supported, "https://u", "notes"}, "0.5.0");
    EXPECT_EQ(info.updateAvailable, c.available) << c.latest.value_or("-");
    EXPECT_EQ(info.updateRequired, c.required) << c.min_supported.value_or("-");
    // The text is passed on as given, even one such as "v0.6.0" that cannot be read as a version.
    EXPECT_EQ(info.latest, c.latest);
    EXPECT_EQ(info.url, "https://u");
    EXPECT_EQ(info.notes, "notes");
  }
}

// Comparing the whole text pins the key order and the explicit null for missing notes, which a
// comparison of parsed objects would let slip.
TEST(SerializeUpdateInfo, KeepsKeyOrderAndNulls) {
  EXPECT_EQ(compact_json(update_info_json({"0.6.0", "https://x", std::nullopt, true, false})),
            R"({"latest":"0.6.0","url":"https://x","notes":null,"updateAvailable":true,"updateRequired":false})");
}

TEST(ApiBase, IsTheVariableUnchangedWhenSetAndValid) {
  {
    ScopedEnv unset("ROVORODUV_API_BASE", nullptr);
    EXPECT_EQ(api_base(), build_config::kApiBase);
  }
  {
    ScopedEnv empty("ROVORODUV_API_BASE", "");
    // Empty counts as set, so there is no fall back to the built-in address; the first base of the
    // unreachable-service test depends on this.
    EXPECT_EQ(api_base(), "");
  }
  {
    ScopedEnv spaced("ROVORODUV_API_BASE", " http://h/ ");
    EXPECT_EQ(api_base(), " http://h/ ");
  }
  {
    // The byte FF never occurs in UTF-8, so the value is not valid text and the built-in address
    // is used instead.
    ScopedEnv invalid("ROVORODUV_API_BASE", "http://\xFF");
    EXPECT_EQ(api_base(), build_config::kApiBase);
  }
}

// --- the check against a manifest server -------------------------------------------------------

struct Answer {
  int status = 200;
  std::string reason = "OK";
  std::string body;  // for Redirect: the "Location"
  // Stands last so that a braced answer such as {404, "Gone Fishing", "not here"} is served Whole
  // without naming it.
  enum { Whole, CutShort, HeadThenSilence, Silent, Redirect } how = Whole;
};

// Holds one answer at a time, which serves every request until the next call of serve replaces it.
// The mutex lets a test replace the answer while the server's handler may be reading it.
class CheckUpdatesTest : public ::testing::Test {
 protected:
  void serve(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  // Returns a copy, so the lock is free again before the handler sends or stalls; otherwise a
  // stalled connection would block the next serve.
  Answer answer() {
    std::lock_guard lock(mutex_);
    return answer_;
  }

  std::mutex mutex_;
  Answer answer_;
  // Declared after the mutex and the answer that its handler uses, so it is destroyed before them.
  LoopbackHttpServer server_{[this](const HttpRequest&, HttpConnection& connection) {
    const Answer answer = this->answer();
    switch (answer.how) {
      case Answer::Whole:
        connection.respond(answer.status, answer.reason, answer.body);
        return;
      case Answer::CutShort:
        // Announces ten bytes more than it sends: for "{}" the head says 12 and 2 arrive. The JSON
        // itself is complete, so only the missing bytes can make the check fail.
        connection.send(HttpConnection::head(answer.status, answer.reason, answer.body.size() + 10));
        connection.send(answer.body);
        return;
      case Answer::HeadThenSilence:
        connection.send(HttpConnection::head(answer.status, answer.reason, 100));
        connection.stall();
        return;
      case Answer::Redirect:
        connection.respond(302, "Found", "", {"Location: " + answer.body});
        return;
      case Answer::Silent:
        connection.stall();
        return;
    }
  }};
  // Needs the server's address, so it must follow server_.
  ScopedEnv base_{"ROVORODUV_API_BASE", server_.base_url().c_str()};
};

// The expected flags hold only while the version that check_updates compares with is at least
// 0.4.0 and below 0.6.0.
TEST_F(CheckUpdatesTest, FetchesTheManifestAndComparesVersions) {
  serve({.body = R"({"latest":"0.6.0","minSupported":"0.4.0","url":"https://rovoroduv.example/dl","notes":"Faster."})"});
  auto info = check_updates();
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(compact_json(update_info_json(info.value())),
            R"({"latest":"0.6.0","url":"https://rovoroduv.example/dl","notes":"Faster.","updateAvailable":true,)"
            R"("updateRequired":false})");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "GET");
  EXPECT_EQ(server_.requests()[0].target, "/api/updates/rezaz");
}

TEST_F(CheckUpdatesTest, BaseEndingInSlashGivesADoubledSlash) {
  // Replaces the fixture's value for this test. The path is appended to the base without tidying,
  // so the slash at the end meets the one that starts "/api".
  ScopedEnv slash("ROVORODUV_API_BASE", (server_.base_url() + "/").c_str());
  serve({.body = "{}"});
  auto info = check_updates();
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(compact_json(update_info_json(info.value())),
            R"({"latest":null,"url":null,"notes":null,"updateAvailable":false,"updateRequired":false})");
  EXPECT_EQ(server_.requests().at(0).target, "//api/updates/rezaz");
}

TEST_F(CheckUpdatesTest, FailuresNameTheBuiltInHost) {
  const std::string host = built_in_host();
  struct Case {
    const char* label;
    Answer answer;
    std::string error;
    bool prefix_only = false;
  };
  // The status text comes from the code, not from the server's reason: "Gone Fishing" is reported
  // as "Not Found". Every unusable body gives the same error. The last one is valid JSON of
  // 1,048,578 bytes, two over a mebibyte, so its size alone is the cause.
  const Case cases[] = {
      {"404", {404, "Gone Fishing", "not here"}, "update check failed (404 Not Found)"},
      {"500", {500, "Oops", ""}, "update check failed (500 Internal Server Error)"},
      {"unknown status", {520, "Whatever", ""}, "update check failed (520 <unknown status code>)"},
      {"not json", {.body = "<html>"}, "unexpected response from " + host + ": error decoding response body"},
      {"latest is a number", {.body = R"({"latest":6})"},
       "unexpected response from " + host + ": error decoding response body"},
      {"empty body", {.body = ""}, "unexpected response from " + host + ": error decoding response body"},
      {"body cut short", {.body = "{}", .how = Answer::CutShort},
       "unexpected response from " + host + ": error decoding response body"},
      {"body beyond a mebibyte", {.body = "{}" + std::string(1 << 20, ' ')},
       "unexpected response from " + host + ": error decoding response body"},
  };
  for (const auto& c : cases) {
    serve(c.answer);
    auto info = check_updates();
    ASSERT_FALSE(info.ok()) << c.label;
    EXPECT_EQ(info.error(), c.error) << c.label;
  }
}

// An error status is the whole answer: the check ends at its head, long before the 30-second limit,
// even when the body never comes.
TEST_F(CheckUpdatesTest, ErrorStatusEndsTheCheckAtItsHead) {
  for (const auto& [status, expected] : {std::pair{404, "update check failed (404 Not Found)"},
                                         std::pair{503, "update check failed (503 Service Unavailable)"}}) {
    // The head announces 100 bytes that never come, so a client that waited for the body would run
    // into its time limit.
    serve({status, "Nope", "", Answer::HeadThenSilence});
    const auto started = std::chrono::steady_clock::now();
    auto info = check_updates();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(info.ok()) << status;
    EXPECT_EQ(info.error(), expected);
    EXPECT_LT(took, std::chrono::seconds(5)) << status;
  }
}

// The base is used as it stands: one without a scheme of its own is not an address, and libcurl must
// not guess "http" for it, so nothing reaches the server it names.
TEST_F(CheckUpdatesTest, UnreachableServiceNamesTheBuiltInHost) {
  // A good manifest is waiting, so a client that guessed a scheme would succeed and fail the test.
  serve({.body = R"({"latest":"0.6.0"})"});
  const std::string prefix = "could not reach " + built_in_host() + ": ";
  const std::string host_port = server_.base_url().substr(7);
  const std::string port = std::to_string(server_.port());
  const std::string bases[] = {
      "", "http://127.0.0.1:1", "ftp://127.0.0.1:1", "not a url",
      host_port, "localhost:" + port, "//" + host_port, "http:// " + host_port,
  };
  for (const std::string& base : bases) {
    ScopedEnv other("ROVORODUV_API_BASE", base.c_str());
    auto info = check_updates();
    ASSERT_FALSE(info.ok()) << base;
    const std::string url = base + "/api/updates/rezaz";
    EXPECT_TRUE(info.error().starts_with(prefix + "error sending request for url (" + url + "): ")) << info.error();
    EXPECT_GT(info.error().size(), prefix.size()) << "the client's own description follows";
  }
  EXPECT_TRUE(server_.requests().empty());
}

// A redirect is followed only to http or https, and at most ten times; one that cannot be followed is
// the client's redirect failure, and the check fails as for any request that got no answer.
TEST_F(CheckUpdatesTest, RedirectThatCannotBeFollowedIsARedirectFailure) {
  const std::string url = server_.base_url() + "/api/updates/rezaz";
  // The first two have schemes that are not followed and the third has a malformed host. The last
  // is the requested path itself, so it redirects to itself until the limit is reached.
  for (const char* location :
       {"ftp://127.0.0.1/manifest", "file:///etc/passwd", "http://[zz/x", "/api/updates/rezaz"}) {
    serve({.body = location, .how = Answer::Redirect});
    auto info = check_updates();
    ASSERT_FALSE(info.ok()) << location;
    // The error names the address first requested, not the redirect's target.
    EXPECT_TRUE(info.error().starts_with("could not reach " + built_in_host() +
                                         ": error following redirect for url (" + url + "): "))
        << info.error();
  }
}

TEST_F(CheckUpdatesTest, SilentServerIsGivenUpAfterTheTimeOut) {
  serve({.how = Answer::Silent});
  // A short limit of its own keeps the test from waiting out the ordinary one.
  auto info = check_updates(std::chrono::milliseconds(300));
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(info.error().starts_with("could not reach " + built_in_host() + ": ")) << info.error();
}

// --- opening the download page -----------------------------------------------------------------

TEST(OpenUpdateUrl, OpensOnlyHttpsAddresses) {
  struct Case {
    std::string url;
    bool opened;
  };
  const Case cases[] = {
      {"https://rovoroduv.example/download", true}, {"https://", true},
      {"HTTPS://rovoroduv.example", false},         {"http://rovoroduv.example", false},
      {" https://rovoroduv.example", false},        {"https:/", false},
      {"", false},                                  {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    // A new handle for each case, so that the recorded addresses are this case's alone.
    RecordingHandle app;
    auto result = open_update_url(app, c.url);
    EXPECT_EQ(result.ok(), c.opened) << c.url;
    if (!c.opened) {
      EXPECT_EQ(result.error(), "refusing to open a non-https url");
      EXPECT_TRUE(app.opened_urls().empty());
    } else {
      EXPECT_EQ(app.opened_urls(), std::vector<std::string>{c.url});
    }
  }
}

TEST(OpenUpdateUrl, ReportsTheOpenersFailure) {
  RecordingHandle app;
  app.fail_open_url("no browser found");
  auto result = open_update_url(app, "https://rovoroduv.example");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "could not open the browser: no browser found");
}

}  // namespace
