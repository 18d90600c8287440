// One model run on one segment through ONNX Runtime: the input "mix" over a copy of the segment, every
// output of the session fetched, and the output "rezaz" checked and read as a flat array of floats.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "error.h"
#include "model.h"
#include "ort/ort_support.h"

// The output values of one run, released together.
struct RunOutputs {
  std::vector<OrtValue*> values;
  explicit RunOutputs(size_t count) : values(count, nullptr) {}
  ~RunOutputs() {
    for (OrtValue* value : values)
      if (value) ort_api()->ReleaseValue(value);
  }
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;
};

// The "rezaz" output as a flat array of floats readable by the CPU, owned by the run's outputs.
struct StemOutput {
  const float* data = nullptr;
  size_t elements = 0;
};

// Runs `session` on `segment` (both channels, SEGMENT_SAMPLES each), copied into `input_copy` for the
// input tensor, filling `outputs`. The time spent inside the runtime's Run is added to `in_runs` when
// given.
EngineResult<void> run_session(const ModelSession& session, const std::vector<float>& segment,
                               std::vector<float>& input_copy, RunOutputs& outputs,
                               std::chrono::nanoseconds* in_runs);

// The "rezaz" output of a run: a 32-bit float tensor the CPU can read, with at least four dimensions.
EngineResult<StemOutput> read_rezaz_output(OrtValue* value);
