/*
 * Feeds message texts to read_command_post and checks the name and arguments that come back, the
 * texts it refuses and its treatment of deep nesting. The deep values are spliced in as text, so
 * the parser itself meets the depth.
 */
#include "command_post.h"

#include <string>

#include <gtest/gtest.h>

#include "nested_json.h"

namespace {

using nlohmann::json;
using testing_support::nested_arrays;


TEST(CommandPost, ReadsTheNameAndTheArguments) {
  auto post = framework::read_command_post(R"({"cmd":"split_files","args":{"paths":["/a.mp3"]},"extra":1})");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->name, "split_files");
  EXPECT_EQ(post->args, json::parse(R"({"paths":["/a.mp3"]})"));

  auto bare = framework::read_command_post(R"({"cmd":"get_status"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object()) << "no arguments: an empty object";
}

// The sixth text is a complete message followed by a stray x, so trailing text is refused as well.
// In the last one the name itself is the deep value, which leaves no usable command.
TEST(CommandPost, RefusesWhatIsNotACommandMessage) {
  for (const std::string& text : {std::string(), std::string("[]"), std::string("\"cmd\""), std::string(R"({"args":{}})"),
                                  std::string(R"({"cmd":3})"), std::string(R"({"cmd":"x"} x)"),
                                  "{\"cmd\":" + nested_arrays(100000) + "}"})
    EXPECT_FALSE(framework::read_command_post(text)) << text.substr(0, 40);
}

TEST(CommandPost, MarksOnlyTheArgumentsThatAreNestedTooDeeply) {
  const std::string deep = nested_arrays(100000);
  // The deep "junk" member is neither name nor argument and must not spoil the message. In
  // "settings" only the inner "gpu" value is too deep, yet the whole argument is discarded.
  auto post = framework::read_command_post(R"({"cmd":"x","junk":)" + deep + R"(,"args":{"paths":)" + deep +
                                           R"(,"variant":"v","settings":{"gpu":)" + nested_arrays(512) + "}}}");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->name, "x");
  EXPECT_TRUE(post->args["paths"].is_discarded());
  EXPECT_EQ(post->args["variant"], "v");
  EXPECT_TRUE(post->args["settings"].is_discarded()) << "512 levels below the message are too deep";

  // The message, its arguments and 510 levels make 512.
  auto at_the_bound = framework::read_command_post(R"({"cmd":"x","args":{"a":)" + nested_arrays(510) + R"(,"b":)" +
                                                   nested_arrays(511) + "}}");
  ASSERT_TRUE(at_the_bound);
  EXPECT_TRUE(at_the_bound->args["a"].is_array());
  EXPECT_TRUE(at_the_bound->args["b"].is_discarded());

  auto array_args = framework::read_command_post(R"({"cmd":"x","args":)" + deep + "}");
  ASSERT_TRUE(array_args);
  EXPECT_TRUE(array_args->args.is_array()) << "arguments that are no object stay so, and every argument is missing";
}

}  // namespace
