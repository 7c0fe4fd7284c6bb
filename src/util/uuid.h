#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zaltrin::util {

// A time-ordered UUID (version 7) as hyphenated lower-case text. Ids made by one process sort in the
// order they were made, also within one millisecond.
std::string uuid_v7();

// The same for a given time and random bits; exposed for tests.
std::string format_uuid_v7(int64_t unix_ms, uint16_t rand_a, uint64_t rand_b);

// Whether text is a version-7 UUID in the form uuid_v7 writes: 8-4-4-4-12 lower-case hex digits, the
// version digit 7 and the variant 8, 9, a or b.
bool is_uuid_v7_text(std::string_view text);

}  // namespace zaltrin::util
