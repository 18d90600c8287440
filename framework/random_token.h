// Secret tokens from the system's random source.
#pragma once

#include <optional>
#include <string>

namespace framework {

// `bytes` random bytes as lower-case hex; nothing when the random source fails.
std::optional<std::string> random_hex_token(size_t bytes);

}  // namespace framework
