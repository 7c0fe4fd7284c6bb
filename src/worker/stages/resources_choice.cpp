/*
 * Turns the CPU load setting and the processor count, capped at 16, into a thread count and a
 * priority flag.
 */
#include "worker/stages/resources_choice.h"

#include <algorithm>

#include "platform/system.h"

namespace zaltrin::worker {

ThreadChoice thread_count_for_cpu_load(std::string_view cpu_load, unsigned logical_processors) {
  const uint32_t c = logical_processors == 0 ? 4 : std::min(logical_processors, 16u);
  if (cpu_load == "max") return {c == 1 ? 1 : c - 1, false};
  if (cpu_load == "quiet") return {std::min(c, 2u), true};
  // Half rounded up, at least 2 but within c: 5 gives 3, 1 gives 1.
  const uint32_t half = (c + 1) / 2;
  return {std::min(std::max(half, 2u), c), true};
}

ThreadChoice thread_count_for_cpu_load(std::string_view cpu_load) {
  return thread_count_for_cpu_load(cpu_load, platform::cpu_count());
}

}  // namespace zaltrin::worker
