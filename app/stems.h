// The separation worker: owns the engine, serves reloads and jobs one at a time, reports events.
#pragma once

#include <filesystem>
#include <vector>

#include "app_handle.h"
#include "state.h"

// The body of the worker thread; returns when the channel is closed.
void run_separation_worker(framework::AppHandle& app, Receiver<WorkerMessage> receiver,
                           std::vector<std::filesystem::path> files, bool gpu, SharedStatus status,
                           CancelTarget cancel_target);
