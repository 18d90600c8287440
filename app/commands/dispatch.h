// The application's one command handler: picks the command by its exact name, gathers its inputs and
// answers the call with the JSON result or the error text.
#pragma once

#include <span>
#include <string_view>

#include "app_handle.h"
#include "command.h"
#include "dispatch_inputs.h"

struct CommandEntry {
  std::string_view name;
  CommandRunner run;
};

// Every command the page can call, each once.
std::span<const CommandEntry> command_table();

// False for a name that is not in the table (byte for byte, case-sensitive, no trimming); the call is
// then left to the framework, which rejects it as unknown.
bool dispatch_command(framework::AppHandle& app, framework::CommandCall& call);
