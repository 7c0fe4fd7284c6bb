#pragma once
// Watching processes from tests.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zaltrin::test {

// The nice value of a child that this process starts with the low-priority flag: ours raised by
// platform::LOW_PRIORITY_NICE, capped at 19 as the system caps it (tests may themselves run under nice).
int low_priority_nice();

// Gone, or a zombie waiting for a parent that is not us.
bool process_gone(pid_t pid);

// Waits (up to test::PATIENCE) for the process to be gone.
bool becomes_gone(pid_t pid);

// Waits (up to test::PATIENCE) until no process of the group is left but zombies.
bool group_becomes_gone(pid_t group);

// What descriptor `fd` of process `pid` refers to, as /proc shows it ("pipe:[4711]", a path); empty when
// the process or the descriptor is gone.
std::string descriptor_target(pid_t pid, int fd);

// Whether a descriptor of this process refers to `target` (as descriptor_target shows it).
bool holds_descriptor_to(std::string_view target);

// How many threads of this process carry the name `name`.
size_t threads_named(std::string_view name);

// The kernel's inotify watches this process holds, over all its inotify instances.
size_t inotify_watches_held();

// The bytes this process has read with read calls so far, from any file, cached or not (rchar of
// /proc/self/io).
uint64_t bytes_read_by_process();

}  // namespace zaltrin::test
