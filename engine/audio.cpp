#include "audio.h"

EngineResult<StereoBuffer> decode_audio(const std::filesystem::path&) {
  return fail(EngineError::msg("decoding is not built yet"));
}
