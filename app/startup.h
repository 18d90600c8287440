// The program's shell: its generated configuration, the setup hook, the run-event handler and the
// second-instance callback that the framework calls on the main thread.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "application.h"

// How long the exit handler leaves the telemetry thread for its last send.
inline constexpr std::chrono::milliseconds EXIT_GRACE{400};

// The window, identifier, security policy, asset scope and opener scope, with the embedded page.
framework::AppConfig app_config(std::span<const framework::EmbeddedFile> page_files);

// Called once when the event loop starts, after the window "main" exists: clears the previous run's
// results, loads the settings, starts telemetry and the separation worker, registers AppState.
void setup_app(framework::AppHandle& app);

// On the exit event: the telemetry shutdown message, then EXIT_GRACE on this thread.
void on_run_event(framework::AppHandle& app, framework::RunEvent event);

// A second start of the program: the window comes forward; its arguments are not used.
void on_second_instance(framework::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);
