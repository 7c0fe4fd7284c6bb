/*
 * Converts system clock times to epoch milliseconds through one shared function, cutting fractions
 * of a millisecond and raising negative results to 0.
 */
#include "util/time.h"

#include <algorithm>

namespace zaltrin::util {

int64_t now_ms() {
  return unix_ms(std::chrono::system_clock::now());
}

int64_t unix_ms(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  return std::max<int64_t>(ms, 0);
}

}  // namespace zaltrin::util
