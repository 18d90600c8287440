// The engine's error value: an outermost message, shown to the user, and an optional cause kept for
// diagnostics. The text of an error is its outermost message alone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "os_error.h"
#include "result.h"

// The message of every allocation failure the engine reports, whichever step it stopped.
inline constexpr std::string_view OUT_OF_MEMORY = "out of memory";

struct EngineError {
  std::string message;
  std::shared_ptr<const EngineError> cause;

  static EngineError msg(std::string message) { return EngineError{std::move(message), nullptr}; }
  static EngineError wrap(std::string context, EngineError cause) {
    return EngineError{std::move(context), std::make_shared<const EngineError>(std::move(cause))};
  }
  static EngineError out_of_memory() { return msg(std::string(OUT_OF_MEMORY)); }

  const std::string& text() const { return message; }
  bool is_out_of_memory() const { return message == OUT_OF_MEMORY; }
};

// The operating system's error `code` as an engine error: "No such file or directory (os error 2)".
inline EngineError os_failure(int code) { return EngineError::msg(os_error_text(code)); }

template <class T>
using EngineResult = Result<T, EngineError>;
