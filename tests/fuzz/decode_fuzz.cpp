// Decoding of a file of any content: an error with a text or a stereo signal, never a crash or a hang.
#include "audio.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a suffix, so that the content alone decides what the probe finds.
  static const auto path = fuzzing::scratch_folder() / "input";
  fuzzing::write_file(path, fuzzing::as_text(data, size));
  auto decoded = decode_audio(path);
  if (decoded)
    fuzzing::require(decoded.value().left.size() == decoded.value().right.size(), "both channels have every frame");
  else
    fuzzing::require(!decoded.error().text().empty(), "a refusal says why");
  return 0;
}
