// UTF-8 checks for the text files of the telemetry worker.
#pragma once

#include <string_view>

bool is_valid_utf8(std::string_view bytes);

// `text` (valid UTF-8) without the Unicode white space (line breaks included) at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);
