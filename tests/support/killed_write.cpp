/*
 * Forks a child to run the write, kills it when the folder reports its first new entry, and finds
 * what stayed behind by comparing the folder's names before and after.
 */
#include "support/killed_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

std::string file_left_by_a_killed_write(const fs::path& folder, const std::function<void()>& write) {
  fs::create_directories(folder);
  const std::set<std::string> before = names_in(folder);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  // The watch is in place before the fork because inotify reports only later changes; events queue
  // until they are read, so a file created at once is not missed.
  EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    write();
    ::_exit(0);
  }
  alignas(inotify_event) char events[4096];
  EXPECT_GT(::read(watch, events, sizeof events), 0);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(watch);
  // A child that reached _exit(0) first was not cut short, and the name found could be that of a
  // finished file.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the write ended before it was killed";
  std::set<std::string> left;
  for (const auto& name : names_in(folder))
    if (!before.contains(name)) left.insert(name);
  EXPECT_EQ(left.size(), 1u);
  return left.size() == 1 ? *left.begin() : "";
}

}  // namespace zaltrin::test
