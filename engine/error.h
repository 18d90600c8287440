// The engine's error value: an outermost message, shown to the user, and an optional cause kept for
// diagnostics. The text of an error is its outermost message alone.
#pragma once

#include <memory>
#include <string>

#include "result.h"

struct EngineError {
  std::string message;
  std::shared_ptr<const EngineError> cause;

  static EngineError msg(std::string message) { return EngineError{std::move(message), nullptr}; }
  static EngineError wrap(std::string context, EngineError cause) {
    return EngineError{std::move(context), std::make_shared<const EngineError>(std::move(cause))};
  }

  const std::string& text() const { return message; }
};

template <class T>
using EngineResult = Result<T, EngineError>;
