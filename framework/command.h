// One call of a command from the page, as the framework hands it to the application's handler.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace framework {

// How a call is answered: ok with the result's JSON text, or not ok with the error text itself. Each
// call is answered at most once, from any thread.
using Answer = std::function<void(bool ok, std::string body)>;

struct CommandCall {
  std::string name;
  // Normally an object; anything else makes every argument missing. An argument nested too deeply to
  // be read is a discarded value (see read_command_post).
  nlohmann::json args;
  Answer answer;
};

class AppHandle;

// The application's one command handler: false for a name it does not know (the call is left
// unanswered and the framework rejects it with its own text).
using CommandHandler = std::function<bool(AppHandle& app, CommandCall& call)>;

}  // namespace framework
