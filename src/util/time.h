#pragma once
#include <cstdint>

namespace zaltrin::util {

// The one clock for stored times: signed milliseconds since the Unix epoch.
int64_t now_ms();

}  // namespace zaltrin::util
