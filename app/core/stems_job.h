// One separation job on a loaded engine: decode, separate, write the stem files, report.
#pragma once

#include <filesystem>
#include <vector>

#include "app_handle.h"
#include "model.h"
#include "state.h"
#include "stereo.h"

// Runs the job from "rezaz:start" to the status "ready" that follows its "rezaz:result".
void run_job(framework::AppHandle& app, const SharedStatus& status, const CancelTarget& cancel_target,
             const SeparationEngine& engine, const Job& job);

// The sum of every stem but the first "vocals", over the vocals' length, without clamping.
StereoBuffer instrumental_mix(const std::vector<Stem>& stems);
