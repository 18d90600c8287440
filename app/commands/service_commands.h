// The command table's entries of the services: model download, export, update check and the MCP
// registration, each with its inputs in the order the command bridge gathers them.
#pragma once

#include <vector>

#include "dispatch.h"

std::vector<CommandEntry> service_command_entries();
