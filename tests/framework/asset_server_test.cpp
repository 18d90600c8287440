// The asset server over real HTTP on 127.0.0.1: only files below its folder, with the right token,
// whole or in byte ranges.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "asset_request.h"
#include "gtk/asset_server.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;

struct Response {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

size_t collect_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

size_t collect_header(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

Response request(const std::string& url, const char* method = "GET", const char* range = nullptr) {
  Response response;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  if (std::string(method) == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (range) curl_easy_setopt(curl, CURLOPT_RANGE, range);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // send ".." as written
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_cleanup(curl);
  return response;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class AssetServerTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "data" / "output";
    for (int i = 0; i < 1000; ++i) content_ += std::to_string(i % 10);
    write_file(root_ / "job-1" / "vocals.wav", content_);
    write_file(root_ / "job-2" / "a song é.wav", "spaced");
    write_file(root_ / "job-2" / "b%41.wav", "percent");
    write_file(dir_.path() / "data" / "secret.txt", "secret");
    std::filesystem::create_symlink(dir_.path() / "data" / "secret.txt", root_ / "job-1" / "link-out.wav");
    std::filesystem::create_symlink(root_ / "job-1" / "vocals.wav", root_ / "job-2" / "link-in.wav");
    auto started = framework::AssetServer::start(root_);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
  }

  std::string url_of(const std::filesystem::path& file) const {
    return server_->origin() + framework::asset_url_path(server_->token(), file);
  }

  TempDir dir_;
  std::filesystem::path root_;
  std::string content_;
  std::unique_ptr<framework::AssetServer> server_;
};

TEST_F(AssetServerTest, ServesAFileBelowTheFolderWhole) {
  auto response = request(url_of(root_ / "job-1" / "vocals.wav"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, content_);
  EXPECT_EQ(response.headers["content-type"], "audio/wav");
  EXPECT_EQ(response.headers["accept-ranges"], "bytes");
  EXPECT_EQ(response.headers["content-length"], "1000");
}

TEST_F(AssetServerTest, ServesPathsWithSpacesAndNonAsciiAndLinksThatStayInside) {
  EXPECT_EQ(request(url_of(root_ / "job-2" / "a song é.wav")).body, "spaced");
  EXPECT_EQ(request(url_of(root_ / "job-2" / "b%41.wav")).body, "percent");  // decoded once, not twice
  EXPECT_EQ(request(url_of(root_ / "job-2" / "link-in.wav")).body, content_);
}

TEST_F(AssetServerTest, RefusesEverythingOutsideTheFolderOrWithoutTheToken) {
  const std::string base = server_->base_url();
  const std::string inside = framework::asset_url_path("", root_ / "job-1" / "vocals.wav").substr(1);
  struct Case {
    std::string name;
    std::string url;
    long status;
  };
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
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  write_file(root_ / "job-3" / "large.wav", large);
  auto whole = request(url_of(root_ / "job-3" / "large.wav"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == large);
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
  std::string origin = first.value()->origin();
  first.value().reset();
  EXPECT_EQ(request(origin + "/x").status, 0);  // nothing listens any more
}

}  // namespace
