// JSON texts nested to a given depth, for the tests of the depth bound on outside JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

// `levels` arrays, each holding the next, the innermost holding `inner`: "[[[]]]" for three.
inline std::string nested_arrays(size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

}  // namespace testing_support
