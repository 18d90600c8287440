#include "wav.h"

EngineResult<void> write_wav(const std::filesystem::path&, const StereoBuffer&) {
  return fail(EngineError::msg("WAV writing is not built yet"));
}
