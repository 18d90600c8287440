// The application's one command handler: picks the command by its exact name, gathers its inputs and
// answers the call with the JSON result or the error text.
#pragma once

#include "app_handle.h"
#include "command.h"

bool dispatch_command(framework::AppHandle& app, framework::CommandCall& call);
