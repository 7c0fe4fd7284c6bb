#pragma once
#include <cstdint>
#include <string>

namespace zaltrin::util {

// A time-ordered UUID (version 7) as hyphenated lower-case text. Ids made by one process sort in the
// order they were made, also within one millisecond.
std::string uuid_v7();

// The same for a given time and random bits; exposed for tests.
std::string format_uuid_v7(int64_t unix_ms, uint16_t rand_a, uint64_t rand_b);

}  // namespace zaltrin::util
