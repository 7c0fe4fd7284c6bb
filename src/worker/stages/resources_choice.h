#pragma once
// The resources an engine program of a job gets: how many threads and at which priority.
#include <cstdint>
#include <string_view>

namespace zaltrin::worker {

struct ThreadChoice {
  uint32_t threads = 1;
  bool below_normal_priority = true;
  bool operator==(const ThreadChoice&) const = default;
};

// From the setting cpu_load ("max", "quiet", anything else counts as "normal") and the number of
// logical processors (0 when unknown).
ThreadChoice thread_count_for_cpu_load(std::string_view cpu_load, unsigned logical_processors);
// The same with the processors of this machine.
ThreadChoice thread_count_for_cpu_load(std::string_view cpu_load);

}  // namespace zaltrin::worker
