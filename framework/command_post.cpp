/*
 * Parses a command message while a callback watches the nesting depth, then marks the arguments
 * whose values were cut. DepthCut collects their names during the parse, and read_command_post
 * puts a discarded value under each name afterwards.
 */
#include "command_post.h"

#include <set>

#include "outside_json.h"

namespace framework {
namespace {

using Event = nlohmann::json::parse_event_t;

constexpr std::string_view kArgsKey = "args";

// Follows the parse to note which arguments hold a value nested too deeply; that value is cut off.
class DepthCut {
 public:
  bool operator()(int depth, Event event, nlohmann::json& value) {
    // Keys of the message itself arrive at depth 1, those inside "args" at depth 2. In {"args":
    // {"a": 1}}, "args" sets message_key_ and "a" sets argument_key_.
    if (event == Event::key && depth == 1) {
      message_key_ = value.get<std::string>();
      argument_key_.clear();
      args_is_object_ = false;
      if (message_key_ == kArgsKey) too_deep_.clear();  // a repeated "args" replaces the earlier one
    } else if (event == Event::key && depth == 2 && message_key_ == kArgsKey) {
      argument_key_ = value.get<std::string>();
    } else if (event == Event::object_start && depth == 1 && message_key_ == kArgsKey) {
      args_is_object_ = true;
    }
    if (!opens_too_deep(depth, event)) return true;
    if (message_key_ == kArgsKey && args_is_object_) too_deep_.insert(argument_key_);
    // Returning false makes the parser drop the value, so it is not built.
    return false;
  }

  const std::set<std::string>& too_deep() const { return too_deep_; }

 private:
  std::string message_key_;
  std::string argument_key_;
  bool args_is_object_ = false;
  std::set<std::string> too_deep_;
};

}  // namespace

std::optional<CommandPost> read_command_post(std::string_view text) {
  DepthCut cut;
  auto post = nlohmann::json::parse(text, [&](int depth, Event event, nlohmann::json& value) {
    return cut(depth, event, value);
  }, false);
  // The parse runs without exceptions; malformed text yields a discarded value, which is not an
  // object either.
  if (!post.is_object()) return std::nullopt;
  auto cmd = post.find("cmd");
  if (cmd == post.end() || !cmd->is_string()) return std::nullopt;
  CommandPost read{cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = post.find(kArgsKey); args != post.end()) read.args = std::move(*args);
  // Done after the parse, so that a cut argument can be told from a missing one.
  if (read.args.is_object())
    for (const std::string& key : cut.too_deep()) read.args[key] = nlohmann::json(nlohmann::json::value_t::discarded);
  return read;
}

}  // namespace framework
