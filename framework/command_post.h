// The page's command message, {"cmd": name, "args": object}, read from the JSON text that the bridge
// receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace framework {

struct CommandPost {
  std::string name;
  nlohmann::json args;  // an empty object when the message has none
};

// The command's name and arguments; nothing when the text is not an object with a "cmd" text. No
// value deeper than kMaxJsonDepth is built: an argument that holds one arrives as a discarded value
// (is_discarded()), which the command then refuses as an unreadable argument, while an argument the
// command does not take stays ignored.
std::optional<CommandPost> read_command_post(std::string_view text);

}  // namespace framework
