#pragma once
#include <chrono>
#include <cstdint>

namespace zaltrin::util {

// The one clock for stored times: signed milliseconds since the Unix epoch, 0 for a clock set before it.
int64_t now_ms();

// A time of the system clock as now_ms gives it: whole milliseconds since the epoch, never negative.
int64_t unix_ms(std::chrono::system_clock::time_point time);

}  // namespace zaltrin::util
