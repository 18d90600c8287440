// JSON string literals for the telemetry texts that are written by hand (queue lines, upload body).
#pragma once

#include <string>
#include <string_view>

// `text` as a JSON string: quotation mark, backslash and control characters escaped, everything else
// written as UTF-8 (an invalid byte becomes U+FFFD).
std::string json_string(std::string_view text);
