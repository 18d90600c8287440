// The parts of the asset check that the HTTP tests cannot easily show.
#include "asset_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "asset_url.h"
#include "temp_dir.h"

namespace {

using framework::asset_url_path;
using framework::open_asset;
using testing_support::TempDir;

TEST(AssetRequest, UrlPathEncodesEachSegmentLikeThePage) {
  // encodeURIComponent of each segment, as convertFileSrc in the page does.
  EXPECT_EQ(asset_url_path("tok", "/home/me/out/a song é.wav"), "/tok/home/me/out/a%20song%20%C3%A9.wav");
  EXPECT_EQ(asset_url_path("tok", "/x/it's (1)!~*.wav"), "/tok/x/it's%20(1)!~*.wav");
  EXPECT_EQ(asset_url_path("tok", "/x/a%b#c?d&e+f.wav"), "/tok/x/a%25b%23c%3Fd%26e%2Bf.wav");
  EXPECT_EQ(asset_url_path("tok", "//x//y"), "/tok/x/y");
  // A byte that is not UTF-8 is U+10FE00 + byte in the page's text, and its UTF-8 goes into the URL.
  EXPECT_EQ(asset_url_path("tok", "/d\xFF/caf\xE9.wav"), "/tok/d%F4%8F%BB%BF/caf%F4%8F%BB%A9.wav");
}

TEST(AssetRequest, NamesThatAreNotUtf8AreServedFromTheUrlThePageBuilds) {
  TempDir dir;
  auto root = dir.path() / "out\xFF";
  std::filesystem::create_directories(root / "job-1");
  std::ofstream(root / "job-1" / "caf\xE9.wav") << "RIFF-e9";
  std::ofstream(root / "job-1" / "caf\xEF\xBF\xBD.wav") << "RIFF-fffd";

  // What convertFileSrc makes of the page text: encodeURIComponent of each segment.
  const std::string folder = asset_url_path("t", root / "job-1");
  auto served = open_asset(folder + "/caf%F4%8F%BB%A9.wav", "t", root);
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served.value().size, 7u);
  EXPECT_EQ(served.value().content_type, "audio/wav");
  auto replaced = open_asset(folder + "/caf%EF%BF%BD.wav", "t", root);
  ASSERT_TRUE(replaced.ok()) << "U+FFFD names its own file";
  EXPECT_EQ(replaced.value().size, 9u);
}

TEST(AssetRequest, ServesOnlyRegularFilesOfAnExistingFolder) {
  TempDir dir;
  auto root = dir.path() / "output";
  std::filesystem::create_directories(root / "job-1");
  std::ofstream(root / "job-1" / "drums.wav") << "RIFF";
  ASSERT_EQ(::mkfifo((root / "job-1" / "pipe.wav").c_str(), 0600), 0);

  auto served = open_asset(asset_url_path("t", root / "job-1" / "drums.wav"), "t", root);
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(served.value().size, 4u);
  EXPECT_EQ(served.value().content_type, "audio/wav");

  // A named pipe would block a reader for ever: it is not served, and opening it does not hang.
  auto pipe = open_asset(asset_url_path("t", root / "job-1" / "pipe.wav"), "t", root);
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error(), 404);

  auto gone = open_asset(asset_url_path("t", root / "job-1" / "drums.wav"), "t", dir.path() / "missing");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), 404);

  auto bad_escape = open_asset(asset_url_path("t", root) + "/job-1/%zz.wav", "t", root);
  ASSERT_FALSE(bad_escape.ok());
  EXPECT_EQ(bad_escape.error(), 400);
}

TEST(AssetRequest, ContentTypesOfResultFiles) {
  EXPECT_EQ(framework::asset_content_type("a/VOCALS.WAV"), "audio/wav");
  EXPECT_EQ(framework::asset_content_type("a/b.flac"), "audio/flac");
  EXPECT_EQ(framework::asset_content_type("a/b"), "application/octet-stream");
}

}  // namespace
