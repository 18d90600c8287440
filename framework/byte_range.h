// The Range header of an asset request: which bytes of a file of known size to send.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace framework {

enum class RangeKind {
  Whole,          // 200 with the whole file: no header, one that cannot be read, or several ranges
  Partial,        // 206 with `first`..`last`
  Unsatisfiable,  // 416: the range starts at or after the end
};

struct RangeDecision {
  RangeKind kind = RangeKind::Whole;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive; meaningful for Partial

  uint64_t length() const { return last - first + 1; }
};

// Reads "bytes=a-b", "bytes=a-" and "bytes=-n" as RFC 9110 does; a header of another form is ignored.
RangeDecision decide_range(std::optional<std::string_view> header, uint64_t size);

}  // namespace framework
