// Command "set_settings": the page's one way to change the settings.
#pragma once

#include <string>

#include "app_handle.h"
#include "result.h"
#include "settings.h"
#include "state.h"

// Tells telemetry the analytics choice, saves the file, replaces the in-memory settings and reloads the
// model only when the GPU setting changed.
Result<void, std::string> set_settings(const framework::AppHandle& app, AppState& state, const Settings& settings);
