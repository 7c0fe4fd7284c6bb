#pragma once
// The Range header of a request for a file of known size (single byte ranges only).
#include <cstdint>
#include <string_view>

namespace zaltrin::shell {

struct ByteRange {
  uint64_t first = 0;  // inclusive
  uint64_t last = 0;   // inclusive
  uint64_t length() const { return last - first + 1; }
};

struct RangeRequest {
  enum class Kind {
    Whole,          // no usable Range header: answer the whole file (200)
    Partial,        // answer `range` (206)
    Unsatisfiable,  // answer 416 with "bytes */<size>"
  };
  Kind kind = Kind::Whole;
  ByteRange range;
};

// Reads "bytes=A-B", "bytes=A-" and "bytes=-N" against a file of `size` bytes; the last byte is clamped
// to the end of the file. A header that is absent, malformed, of another unit or asks for several
// ranges is ignored (Whole).
RangeRequest parse_range(std::string_view header, uint64_t size);

}  // namespace zaltrin::shell
