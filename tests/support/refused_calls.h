#pragma once
// A file system that refuses some calls, as a share may (sftp to a FAT disk refuses hard links with
// EACCES; a network file system refuses the rename that keeps its target with EINVAL): the kernel answers
// those system calls of the calling thread, and of the threads it starts afterwards, with the error numbers
// given, whatever the path (seccomp). The other threads of the process are not touched. For the rest of
// the thread's life: run the code under test on a thread of the test's own.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace zaltrin::test {

struct RefusedCall {
  long number;  // SYS_linkat, SYS_renameat2, ...
  int error_number;
};

// Why the calls could not be refused (the test skips with it), or none.
std::optional<std::string> refuse_calls_on_this_thread(std::initializer_list<RefusedCall> calls);

}  // namespace zaltrin::test
