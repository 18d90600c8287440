// The asset server over real HTTP on 127.0.0.1: only files below its folder, with the right token,
// whole or in byte ranges.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asset_request.h"
#include "asset_url.h"
#include "descriptor_limit.h"
#include "file_descriptor.h"
#include "gtk/asset_server.h"
#include "temp_dir.h"

namespace {

using std::chrono::milliseconds;
using testing_support::open_descriptors;
using testing_support::ScopedDescriptorLimit;
using testing_support::TempDir;

// A status of 0 means that no HTTP response came back at all, for instance because the connection
// was refused.
struct Response {
  long status = 0;
  std::string body;
  // Tests read it with operator[], so a header that was not sent compares as an empty string
  // instead of throwing.
  std::map<std::string, std::string> headers;  // lower-case names
};

// libcurl hands over a body in as many calls as it likes, so this appends. It must return the
// number of bytes it was given: another count makes libcurl abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl calls this once per header line, including the status line and the blank last line,
// which have no colon and are skipped. "Content-Range: bytes 100-109/1000" becomes the key
// "content-range" with the value "bytes 100-109/1000"; only the first colon splits, and a repeated
// name keeps its last value.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // The cast matters because tolower is undefined for the negative values a plain char can hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

// Sends one blocking request on a fresh handle, so no connection is reused between calls. Pass
// `range` without its unit: for "100-109" libcurl sends "Range: bytes=100-109".
Response request(const std::string& url, const char* method = "GET", const char* range = nullptr) {
  Response response;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  // CUSTOMREQUEST changes only the method word. Without NOBODY libcurl would wait for the body
  // that the Content-Length of a HEAD response announces.
  if (std::string(method) == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (range) curl_easy_setopt(curl, CURLOPT_RANGE, range);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // send ".." as written
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  // The result code is dropped: a transfer that fails before any response shows up as status 0,
  // one that is cut short as an incomplete body.
  curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_cleanup(curl);
  return response;
}

// The stream is a temporary, so the file is flushed and closed before this returns and a request
// can follow at once.
void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Each test gets its own folder tree and its own running server. Tests may add files below root_
// later, since the server is asked for them only by request.
class AssetServerTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "data" / "output";
    // The byte at offset i is the digit i % 10, so a range that starts one byte off gives a
    // different body: offsets 100 to 109 read "0123456789".
    for (int i = 0; i < 1000; ++i) content_ += std::to_string(i % 10);
    write_file(root_ / "job-1" / "vocals.wav", content_);
    write_file(root_ / "job-2" / "a song é.wav", "spaced");
    // The name holds a literal "%41", which is also the escape for "A". Its URL carries "%2541";
    // decoding that twice would look for bA.wav, which does not exist.
    write_file(root_ / "job-2" / "b%41.wav", "percent");
    // This file lies beside the served folder, not below it: the dot-dot cases and link-out.wav
    // all lead here.
    write_file(dir_.path() / "data" / "secret.txt", "secret");
    std::filesystem::create_symlink(dir_.path() / "data" / "secret.txt", root_ / "job-1" / "link-out.wav");
    std::filesystem::create_symlink(root_ / "job-1" / "vocals.wav", root_ / "job-2" / "link-in.wav");
    auto started = framework::AssetServer::start(root_);
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use server_
    // without checking it.
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
  }

  // Accepts paths outside root_ and paths that do not exist, which the refusal cases rely on. It
  // always names the fixture's server; tests that start their own build the URL from that server's
  // origin and token.
  std::string url_of(const std::filesystem::path& file) const {
    return server_->origin() + framework::asset_url_path(server_->token(), file);
  }

  TempDir dir_;
  std::filesystem::path root_;
  std::string content_;
  // Declared last and so destroyed first: the server is gone before the TempDir it serves from.
  std::unique_ptr<framework::AssetServer> server_;
};

TEST_F(AssetServerTest, ServesAFileBelowTheFolderWhole) {
  auto response = request(url_of(root_ / "job-1" / "vocals.wav"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, content_);
  EXPECT_EQ(response.headers["content-type"], "audio/wav");
  EXPECT_EQ(response.headers["accept-ranges"], "bytes");
  EXPECT_EQ(response.headers["content-length"], "1000");
  EXPECT_EQ(response.headers["connection"], "close");  // each connection carries one response
}

TEST_F(AssetServerTest, ServesPathsWithSpacesAndNonAsciiAndLinksThatStayInside) {
  EXPECT_EQ(request(url_of(root_ / "job-2" / "a song é.wav")).body, "spaced");
  EXPECT_EQ(request(url_of(root_ / "job-2" / "b%41.wav")).body, "percent");  // decoded once, not twice
  EXPECT_EQ(request(url_of(root_ / "job-2" / "link-in.wav")).body, content_);
}

TEST_F(AssetServerTest, RefusesEverythingOutsideTheFolderOrWithoutTheToken) {
  const std::string base = server_->base_url();
  // An empty token leaves two slashes at the front; dropping one gives the encoded file path with
  // its leading slash, ready to follow any prefix.
  const std::string inside = framework::asset_url_path("", root_ / "job-1" / "vocals.wav").substr(1);
  struct Case {
    std::string name;
    std::string url;
    long status;
  };
  // The dot-dot targets really exist, so a 403 cannot be mistaken for a missing file. From
  // output/job-1/vocals.wav, three steps up lead to job-1, output and then data, where secret.txt
  // is.
  const Case cases[] = {
      {"dot-dot out of the folder", base + inside + "/../../../secret.txt", 403},
      {"encoded dot-dot", base + framework::asset_url_path("", root_).substr(1) + "/%2E%2E/secret.txt", 403},
      {"symlink out of the folder", url_of(root_ / "job-1" / "link-out.wav"), 403},
      {"system file", url_of("/etc/passwd"), 403},
      {"the folder itself", url_of(root_), 403},
      {"a folder below it", url_of(root_ / "job-1"), 404},
      {"missing file", url_of(root_ / "job-1" / "none.wav"), 404},
      {"wrong token", server_->origin() + "/0123456789abcdef0123456789abcdef" + inside, 404},
      {"no token", server_->origin() + inside, 404},
      {"token only", base, 404},
      {"encoded slash", base + framework::asset_url_path("", root_).substr(1) + "/job-1%2Fvocals.wav", 400},
  };
  for (const auto& c : cases) {
    auto response = request(c.url);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << c.url;
    // The status alone would not show a leak in the body. An error page that repeated a URL
    // containing "secret" would fail here too.
    EXPECT_EQ(response.body.find("secret"), std::string::npos) << c.name;
    EXPECT_EQ(response.body.find("root:"), std::string::npos) << c.name;
  }
}

TEST_F(AssetServerTest, AnswersByteRangesWith206) {
  const std::string url = url_of(root_ / "job-1" / "vocals.wav");
  struct Case {
    const char* range;
    long status;
    std::string body;
    std::string content_range;
  };
  // Both ends of a range are inclusive, so 100-109 is ten bytes. "-5" means the last five, an end
  // past the file is clamped to 999, and a start at 1000, equal to the size, cannot be satisfied.
  // A request for two ranges gets the whole file with 200.
  const Case cases[] = {
      {"100-109", 206, content_.substr(100, 10), "bytes 100-109/1000"},
      {"990-", 206, content_.substr(990), "bytes 990-999/1000"},
      {"-5", 206, content_.substr(995), "bytes 995-999/1000"},
      {"900-5000", 206, content_.substr(900), "bytes 900-999/1000"},
      {"1000-", 416, "", "bytes */1000"},
      {"0-1,5-6", 200, content_, ""},
  };
  for (const auto& c : cases) {
    auto response = request(url, "GET", c.range);
    EXPECT_EQ(response.status, c.status) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(response.body, c.body) << c.range;
    }
    // An empty content_range means the header is not checked for that case.
    if (!c.content_range.empty()) {
      EXPECT_EQ(response.headers["content-range"], c.content_range) << c.range;
    }
  }
}

TEST_F(AssetServerTest, HeadTellsTheLengthWithoutABodyAndOtherMethodsAreRefused) {
  const std::string url = url_of(root_ / "job-1" / "vocals.wav");
  auto head = request(url, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
  EXPECT_TRUE(head.body.empty());
  auto post = request(url, "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers["allow"], "GET, HEAD");
}

TEST_F(AssetServerTest, ServesALargeFileInPieces) {
  // The odd 17 bytes make the last piece a short one for any power-of-two buffer size. The factor
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and swapped or
  // shifted bytes show.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  write_file(root_ / "job-3" / "large.wav", large);
  auto whole = request(url_of(root_ / "job-3" / "large.wav"));
  EXPECT_EQ(whole.status, 200);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(whole.body == large);
  // Skips exactly 1 MiB, which leaves 2 MiB + 17 = 2097169 bytes.
  auto tail = request(url_of(root_ / "job-3" / "large.wav"), "GET", "1048576-");
  EXPECT_EQ(tail.status, 206);
  EXPECT_TRUE(tail.body == large.substr(1048576));
}

TEST(AssetServerLifetime, EachServerHasItsOwnPortAndTokenAndStopsCleanly) {
  TempDir dir;
  auto first = framework::AssetServer::start(dir.path());
  auto second = framework::AssetServer::start(dir.path());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first.value()->origin(), second.value()->origin());
  EXPECT_NE(first.value()->token(), second.value()->token());
  EXPECT_EQ(first.value()->token().size(), 32u);
  // Taken before the reset, which destroys the server it is asked from.
  std::string origin = first.value()->origin();
  first.value().reset();
  EXPECT_EQ(request(origin + "/x").status, 0);  // nothing listens any more
}

}  // namespace

// Clients that do not behave like a player: they connect and send nothing, send half a request, flood
// the server with connections, or watch a file shrink under the response.

unsigned port_of(const framework::AssetServer& server) {
  return static_cast<unsigned>(std::stoul(server.origin().substr(server.origin().rfind(':') + 1)));
}

sockaddr_in loopback_address(unsigned port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Uses a plain socket because libcurl would not send half a request. EXPECT is used since the
// ASSERT macros work only in functions that return void; a failed connect therefore still returns
// its descriptor.
UniqueFd connect_raw(unsigned port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback_address(port);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// What the server sent until it closed the connection; nothing when it kept it open for `wait`.
std::optional<std::string> read_until_closed(int fd, milliseconds wait) {
  // One fixed deadline for the whole call, so a server that keeps sending small pieces cannot
  // prolong the wait.
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::string received;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Bytes received so far are dropped here. No value means "still open", while an empty string
    // means "closed without a word".
    if (left <= 0) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A reset counts as closed: the kernel sends one instead of an orderly end when the server
    // closes a socket that still holds unread input.
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return received;
    if (got > 0) received.append(buffer, static_cast<size_t>(got));
  }
}

// Later tests pass limits of their own, so the defaults are checked as values, without waiting ten
// seconds.
TEST(AssetServerLimits, TheProgramClosesSilentConnectionsAfterTenSecondsAndKeepsAtMost64) {
  EXPECT_EQ(framework::AssetServerLimits{}.request_timeout, milliseconds(10000));
  EXPECT_EQ(framework::AssetServerLimits{}.max_connections, 64u);
}

TEST_F(AssetServerTest, ConnectionsThatSendNoWholeRequestAreClosedAfterTheTimeout) {
  auto started = framework::AssetServer::start(root_, {.max_connections = 64, .request_timeout = milliseconds(1000)});
  ASSERT_TRUE(started.ok());
  const auto& server = *started.value();
  struct Case {
    const char* what;
    std::string sent;
  };
  // Each case stops at a different stage of a request; the last one announces 100 body bytes and
  // sends 3.
  const Case cases[] = {
      {"nothing sent", ""},
      {"half a request line", "GET /"},
      {"headers without their end", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-"},
      {"a body shorter than announced", "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nabc"},
  };
  // All connections are opened before the first wait, so their time-outs run side by side. The
  // vector keeps the client ends open, so a close can come only from the server.
  std::vector<UniqueFd> connections;
  for (const auto& c : cases) {
    connections.push_back(connect_raw(port_of(server)));
    ASSERT_EQ(::send(connections.back().get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.sent.size()));
  }
  for (size_t i = 0; i < connections.size(); ++i) {
    // Five seconds leaves room above the one-second limit set here but stays below the default of
    // ten, so a server that ignored the setting would fail.
    auto received = read_until_closed(connections[i].get(), milliseconds(5000));
    ASSERT_TRUE(received.has_value()) << cases[i].what << ": still open";
    EXPECT_EQ(*received, "") << cases[i].what;
  }
}

TEST_F(AssetServerTest, AResponseThatTakesLongerThanTheTimeoutIsNotCutShort) {
  // A slow reader, like a paused player: the time-out is for sending a request, not for receiving.
  std::string large(12 * 1024 * 1024, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13);
  write_file(root_ / "job-3" / "slow.wav", large);
  auto started = framework::AssetServer::start(root_, {.max_connections = 64, .request_timeout = milliseconds(1000)});
  ASSERT_TRUE(started.ok());
  const auto& server = *started.value();
  std::string body;
  CURL* curl = curl_easy_init();
  // url_of would name the fixture's server, which does not have the short time-out.
  std::string url = server.origin() + framework::asset_url_path(server.token(), root_ / "job-3" / "slow.wav");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // 12 MiB at 4 MiB per second takes about three seconds, three times the request time-out.
  curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(4 * 1024 * 1024));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
  EXPECT_TRUE(body == large) << body.size() << " of " << large.size() << " bytes";
}

TEST_F(AssetServerTest, AFileThatShrinksWhileItIsServedEndsTheResponseAndTheConnection) {
  const auto file = root_ / "job-3" / "shrinking.wav";
  // Large enough that the server still has most of the file to read when the first bytes reach the
  // client.
  std::string large(32 * 1024 * 1024, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  write_file(file, large);
  struct Transfer {
    std::filesystem::path file;
    std::string body;
  } transfer{file, {}};
  CURL* curl = curl_easy_init();
  std::string url = url_of(file);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // curl_easy_setopt is variadic, so the plus sign is needed to turn the lambda into a plain
  // function pointer. It cannot capture, hence the Transfer passed through WRITEDATA.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    auto& transfer = *static_cast<Transfer*>(out);
    if (transfer.body.empty()) std::filesystem::resize_file(transfer.file, 0);  // shrinks after the first bytes
    transfer.body.append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);  // the server's own time-out is longer
  CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // The headers promised 32 MiB, so a close before that is a partial file to libcurl. A connection
  // left open would end in the five-second time-out and a different code.
  EXPECT_EQ(result, CURLE_PARTIAL_FILE) << curl_easy_strerror(result);
  ASSERT_LT(transfer.body.size(), large.size());
  // What did arrive must be a prefix of the old content, with no filler in place of the missing
  // rest.
  EXPECT_TRUE(transfer.body == large.substr(0, transfer.body.size())) << "the bytes sent are the file's";
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// __has_feature is tested in an inner #if because a preprocessor that lacks it cannot parse the
// call.
#define REZAZ_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define REZAZ_ADDRESS_SANITIZER 1
#endif

TEST_F(AssetServerTest, ARequestBodyIsReadAndDroppedNotKept) {
#ifdef REZAZ_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine: the peak tells nothing here";
#endif
  constexpr size_t kBodySize = 256 * 1024 * 1024;
  // The server runs inside this process, so RUSAGE_SELF includes its memory.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto connection = connect_raw(port_of(*server_));
  std::string head = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
  ASSERT_EQ(::send(connection.get(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const std::string block(1024 * 1024, 'x');
  // These sends block once the socket buffers are full, so the loop finishes only if the server
  // keeps reading. The size is a whole number of blocks, so exactly the announced length is sent.
  for (size_t sent = 0; sent < kBodySize; sent += block.size())
    ASSERT_EQ(::send(connection.get(), block.data(), block.size(), MSG_NOSIGNAL), static_cast<ssize_t>(block.size()));
  char answer[12] = {};
  // "HTTP/1.1 405" is twelve characters; MSG_WAITALL waits for all of them even if they arrive in
  // parts.
  ASSERT_EQ(::recv(connection.get(), answer, sizeof answer, MSG_WAITALL), static_cast<ssize_t>(sizeof answer));
  EXPECT_EQ(std::string(answer, sizeof answer), "HTTP/1.1 405");
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // Linux gives ru_maxrss in KiB, so the bound is 64 MiB, a quarter of the body sent.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
}

// A child process that opens `count` connections to `port` and sends nothing on them. It writes a byte to
// the pipe `ready` when all are open and closes them all when the parent closes its end of `release`.
pid_t start_flood(unsigned port, int count, const int ready[2], const int release[2]) {
  // A separate process, so that the flood's sockets do not count against the descriptors of the
  // server's process.
  pid_t pid = ::fork();
  if (pid != 0) {
    ::close(ready[1]);
    ::close(release[0]);
    // A failed fork also ends here. With the write end closed, the caller's read on `ready` then
    // returns 0 and its assertion fails.
    return pid;
  }
  ::close(ready[0]);
  ::close(release[1]);
  // The child inherits the lowered limit, which leaves far fewer descriptors than the flood needs.
  ScopedDescriptorLimit::lift();
  sockaddr_in address = loopback_address(port);
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // _exit skips the destructors and googletest code copied from the parent. The parent notices
    // because its read on `ready` finds the pipe closed.
    if (fd < 0) ::_exit(2);
    // Refused or still in progress when the queue is full: either way it takes what it can.
    [[maybe_unused]] int ignored = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  char byte = 1;
  if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
  // Returns 0 once the parent closes its end. That works only because the child closed its own
  // copy of the write end above; exiting then closes every socket.
  [[maybe_unused]] ssize_t released = ::read(release[0], &byte, 1);
  ::_exit(0);
}

TEST_F(AssetServerTest, AFloodOfIdleConnectionsNeitherUsesUpDescriptorsNorStopsTheServer) {
  struct Case {
    const char* what;
    size_t max_connections;
    int descriptors_left;  // how many more descriptors this process may open
    bool answers_during_flood;
  };
  // 16 connections fit within 200 descriptors, while 64 do not fit within 24. The second case
  // makes no request during the flood because the client shares the exhausted process.
  const Case cases[] = {
      {"the bound is reached first", 16, 200, true},
      {"the descriptors run out first", 64, 24, false},
  };
  constexpr int kFlood = 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The default time-out: what closes connections here is the bound, the peer, or nothing at all.
    auto started = framework::AssetServer::start(root_, {.max_connections = c.max_connections});
    ASSERT_TRUE(started.ok());
    const auto& server = *started.value();
    const std::string file_url = server.origin() + framework::asset_url_path(server.token(), root_ / "job-1" / "vocals.wav");
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    // Counted after the server and both pipes exist, so that they are part of the baseline.
    auto before = open_descriptors();
    ScopedDescriptorLimit limit(c.descriptors_left);
    ASSERT_TRUE(limit.applied());

    pid_t flood = start_flood(port_of(server), kFlood, ready, release);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // The child's byte says only that its connects were issued; the pause gives the server time to
    // work through its queue.
    std::this_thread::sleep_for(milliseconds(500));
    if (c.answers_during_flood) {
      EXPECT_LE(open_descriptors().size(), before.size() + c.max_connections + 1);
      EXPECT_EQ(request(file_url).status, 200) << "during the flood";
    }
    ::close(release[1]);
    ::waitpid(flood, nullptr, 0);
    ::close(ready[0]);
    limit.restore();  // so that this client never lacks a descriptor while the server lets the flood go
    // The child has been reaped, so its sockets are closed. This shows that the server still
    // accepts connections after having been at its bound or out of descriptors.
    auto answer = request(file_url);
    EXPECT_EQ(answer.status, 200) << "after the flood";
    EXPECT_EQ(answer.body, content_);
  }
}
