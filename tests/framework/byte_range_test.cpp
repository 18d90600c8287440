/*
 * Runs decide_range over a table of Range headers and file sizes and compares the decision with
 * the expected one. Both ends of a range are inclusive, so a whole file of 1000 bytes is 0 to 999.
 * The header text labels a failing row.
 */
#include "byte_range.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using framework::decide_range;
using framework::RangeKind;

TEST(ByteRange, ReadsTheFormsThatPlayersSend) {
  struct Case {
    std::optional<std::string> header;
    uint64_t size;
    RangeKind kind;
    uint64_t first;
    uint64_t last;
  };
  // A suffix form counts from the end: "bytes=-10" of 1000 bytes starts at 1000 - 10 = 990, while
  // "-5000" exceeds the file and starts at 0.
  const Case cases[] = {
      {std::nullopt, 1000, RangeKind::Whole, 0, 999},
      {"bytes=0-", 1000, RangeKind::Partial, 0, 999},
      {"bytes=100-199", 1000, RangeKind::Partial, 100, 199},
      {"bytes=100-100", 1000, RangeKind::Partial, 100, 100},
      {"bytes=900-5000", 1000, RangeKind::Partial, 900, 999},
      {"bytes=-10", 1000, RangeKind::Partial, 990, 999},
      {"bytes=-5000", 1000, RangeKind::Partial, 0, 999},
      {" bytes= 5 - 9 ", 1000, RangeKind::Partial, 5, 9},
      {"bytes=1000-", 1000, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeKind::Unsatisfiable, 0, 0},
      // Forms that are not served as a range: the whole file instead.
      {"bytes=0-1,5-9", 1000, RangeKind::Whole, 0, 999},
      {"bytes=9-5", 1000, RangeKind::Whole, 0, 999},
      {"items=0-5", 1000, RangeKind::Whole, 0, 999},
      {"bytes=a-5", 1000, RangeKind::Whole, 0, 999},
      {"bytes=5", 1000, RangeKind::Whole, 0, 999},
      {"bytes=99999999999999999999-", 1000, RangeKind::Whole, 0, 999},
  };
  for (const auto& c : cases) {
    auto decision = decide_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
    std::string label = c.header.value_or("(none)");
    EXPECT_EQ(decision.kind, c.kind) << label;
    // The 0, 0 in the unsatisfiable rows are only fillers, so they are not compared.
    if (c.kind != RangeKind::Unsatisfiable) {
      EXPECT_EQ(decision.first, c.first) << label;
      EXPECT_EQ(decision.last, c.last) << label;
    }
  }
}

}  // namespace
