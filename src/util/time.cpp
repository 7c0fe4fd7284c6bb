#include "util/time.h"

#include <chrono>

namespace zaltrin::util {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zaltrin::util
