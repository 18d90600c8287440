// The separation worker: owns the engine, serves reloads and jobs one at a time, reports events.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_handle.h"
#include "error.h"
#include "model.h"
#include "result.h"
#include "state.h"

// How the worker loads an engine; `load_engine` in the program, a stand-in where a test needs one.
using EngineLoader = std::function<EngineResult<SeparationEngine>(const std::vector<std::filesystem::path>&, bool)>;

// The body of the worker thread; returns when the channel is closed.
void run_separation_worker(framework::AppHandle& app, Receiver<WorkerMessage> receiver,
                           std::vector<std::filesystem::path> files, bool gpu, SharedStatus status,
                           CancelTarget cancel_target);
void run_separation_worker(framework::AppHandle& app, Receiver<WorkerMessage> receiver,
                           std::vector<std::filesystem::path> files, bool gpu, SharedStatus status,
                           CancelTarget cancel_target, EngineLoader load);

// The load phase without its events: the engine, or the failure text the status carries. With `gpu` the
// GPU load comes first and a failure of it is reported on standard error before the CPU load.
Result<SeparationEngine, std::string> load_separation_engine(const std::vector<std::filesystem::path>& files, bool gpu,
                                                             const EngineLoader& load);
