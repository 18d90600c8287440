#include "resample.h"

EngineResult<std::vector<float>> resample_to_44k(std::span<const float>, uint32_t) {
  return fail(EngineError::msg("resampling is not built yet"));
}
