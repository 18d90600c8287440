// Hands an https address to the desktop's default browser.
#pragma once

#include <string>

#include "result.h"

namespace framework {

inline constexpr const char* kOnlyHttps = "only https addresses can be opened";

// The error is the desktop's own text (such as "Operation not supported" with no browser set up).
Result<void, std::string> open_in_browser(const std::string& url);

}  // namespace framework
