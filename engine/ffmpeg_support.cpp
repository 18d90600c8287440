/*
 * Turns FFmpeg error codes into engine errors and switches FFmpeg's logging off.
 */
#include "ffmpeg_support.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

std::string ffmpeg_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // A negative result means FFmpeg has no description for the code, so only the number is
  // reported.
  if (av_strerror(code, text, sizeof text) < 0) return "ffmpeg error " + std::to_string(code);
  return std::string(text) + " (ffmpeg error " + std::to_string(code) + ")";
}

EngineError ffmpeg_error(int code) { return EngineError::msg(ffmpeg_error_text(code)); }

void silence_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}
