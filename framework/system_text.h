// The framework's texts for operating-system errors: the system's message, then " (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace framework {

inline std::string system_error_text(int code) {
  return std::error_code(code, std::system_category()).message() + " (os error " + std::to_string(code) + ")";
}

}  // namespace framework
