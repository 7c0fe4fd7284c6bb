/*
 * Runs a table of Range headers through parse_range, each against a file size, and compares the
 * kind of answer and the byte positions. A range that can be read but holds no byte of the file is
 * Unsatisfiable, while a header that can't be read as one single range counts as absent and gives
 * Whole.
 */
#include "shell/http_range.h"

#include <gtest/gtest.h>

namespace zaltrin::shell {
namespace {

using Kind = RangeRequest::Kind;

// For Whole and Unsatisfiable rows, first and last are placeholders that the loop doesn't compare.
struct Case {
  const char* header;
  uint64_t size;
  Kind kind;
  uint64_t first;
  uint64_t last;
};

TEST(HttpRange, ReadsTheHeaderAgainstTheFileSize) {
  const Case cases[] = {
      {"", 100, Kind::Whole, 0, 0},
      {"bytes=0-9", 100, Kind::Partial, 0, 9},
      {"bytes=10-", 100, Kind::Partial, 10, 99},
      {"bytes=90-500", 100, Kind::Partial, 90, 99},  // clamped to the end
      {"bytes=-10", 100, Kind::Partial, 90, 99},
      {"bytes=-500", 100, Kind::Partial, 0, 99},  // suffix longer than the file
      {"Bytes=5-6", 100, Kind::Partial, 5, 6},
      {"bytes = 5-6", 100, Kind::Whole, 0, 0},
      {"bytes=99-99", 100, Kind::Partial, 99, 99},
      {"bytes=100-", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=100-200", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=-5", 0, Kind::Unsatisfiable, 0, 0},
      // ignored: another unit, several ranges, reversed or malformed ranges
      {"items=0-9", 100, Kind::Whole, 0, 0},
      {"bytes=0-9,20-29", 100, Kind::Whole, 0, 0},
      {"bytes=9-0", 100, Kind::Whole, 0, 0},
      {"bytes=a-b", 100, Kind::Whole, 0, 0},
      {"bytes=5", 100, Kind::Whole, 0, 0},
      {"bytes=-", 100, Kind::Whole, 0, 0},
      {"bytes=+5-9", 100, Kind::Whole, 0, 0},
      {"bytes=99999999999999999999999-", 100, Kind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    // Names the header in a failure, as the rows share the same assertions.
    SCOPED_TRACE(c.header);
    auto r = parse_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    if (r.kind == Kind::Partial) {
      EXPECT_EQ(r.range.first, c.first);
      EXPECT_EQ(r.range.last, c.last);
      // Both ends are inclusive, hence the one added: "bytes=0-9" is 10 bytes, and "bytes=99-99"
      // is 1, not 0.
      EXPECT_EQ(r.range.length(), c.last - c.first + 1);
    }
  }
}

}  // namespace
}  // namespace zaltrin::shell
