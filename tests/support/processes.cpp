#include "support/processes.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "support/eventually.h"

namespace zaltrin::test {

int low_priority_nice() {
  constexpr int LOWEST_PRIORITY_NICE = 19;
  return std::min(getpriority(PRIO_PROCESS, 0) + platform::LOW_PRIORITY_NICE, LOWEST_PRIORITY_NICE);
}

bool process_gone(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), {});
  auto close_paren = content.rfind(')');
  return close_paren != std::string::npos && content.substr(close_paren + 2, 1) == "Z";
}

namespace {

// Whether a live (not zombie) process of the group exists.
bool group_alive(pid_t group) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    std::ifstream stat(it->path() / "stat");
    const std::string content((std::istreambuf_iterator<char>(stat)), {});
    const auto close_paren = content.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(content.substr(close_paren + 2));
    char state = 0;
    pid_t parent = 0, process_group = 0;
    if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') return true;
  }
  return false;
}

}  // namespace

bool becomes_gone(pid_t pid) {
  return eventually([pid] { return process_gone(pid); }, std::chrono::milliseconds(25));
}

bool group_becomes_gone(pid_t group) {
  return eventually([group] { return !group_alive(group); }, std::chrono::milliseconds(25));
}

std::string descriptor_target(pid_t pid, int fd) {
  std::error_code ec;
  const auto target =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : target.string();
}

bool holds_descriptor_to(std::string_view target) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(it->path(), link_error).native() == target) return true;
  }
  return false;
}

size_t threads_named(std::string_view name) {
  size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

size_t inotify_watches_held() {
  size_t watches = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(it->path(), link_error) != "anon_inode:inotify") continue;
    // One line "inotify wd:<n> ino:... sdev:... mask:..." per watch.
    std::ifstream info("/proc/self/fdinfo/" + it->path().filename().string());
    for (std::string line; std::getline(info, line);) watches += line.starts_with("inotify wd:") ? 1 : 0;
  }
  return watches;
}

uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.starts_with("rchar: ")) return std::stoull(line.substr(7));
  }
  return 0;
}

}  // namespace zaltrin::test
