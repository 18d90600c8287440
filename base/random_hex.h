// Bytes from the system's secure random source, written as lower-case hexadecimal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// `bytes` random bytes as 2 × `bytes` lower-case hex digits, high digit first; nothing when the
// random source fails.
std::optional<std::string> random_hex(size_t bytes);
