#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "util/os_error.h"
#include "util/try.h"

namespace zaltrin::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::chrono::milliseconds::rep> g_query_time_limit_ms{QUERY_TIME_LIMIT.count()};

// How often a child is looked at while waiting for its end without a process descriptor.
constexpr auto EXIT_POLL = std::chrono::milliseconds(10);

// The process groups this application started, by leader pid. A leader that has not been reaped keeps
// its pid, and so its group id, from being reused, which is what makes signalling the group safe. An
// entry is dropped under the lock right when its leader is reaped. `detached` marks children whose
// object is gone; they are reaped by the next sweep.
struct Registry {
  std::mutex mutex;
  std::map<pid_t, bool> groups;  // leader pid -> detached
};

Registry& registry() {
  static auto* instance = new Registry();  // never destroyed: children may be killed during exit
  return *instance;
}

ExitStatus to_exit_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// waitpid(WNOHANG) with the registry lock held by the caller.
std::expected<std::optional<ExitStatus>, int> reap_locked(Registry& reg, pid_t pid) {
  int raw = 0;
  pid_t result;
  do result = waitpid(pid, &raw, WNOHANG);
  while (result < 0 && errno == EINTR);
  if (result == 0) return std::nullopt;
  reg.groups.erase(pid);  // reaped, or no longer ours to reap: either way its id may be reused
  if (result < 0) return std::unexpected(errno);
  return to_exit_status(raw);
}

std::expected<std::optional<ExitStatus>, int> reap(pid_t pid) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reap_locked(reg, pid);
}

void sweep_detached() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (auto it = reg.groups.begin(); it != reg.groups.end();) {
    auto next = std::next(it);
    if (it->second) (void)reap_locked(reg, it->first);  // only reaps: the status is nobody's to read
    it = next;
  }
}

void mark_detached(pid_t pid) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (auto found = reg.groups.find(pid); found != reg.groups.end()) found->second = true;
}

void register_group(pid_t pid) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.groups[pid] = false;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A bare program name is looked up in PATH, as a shell would; a name with a slash is used as it is.
std::expected<std::string, int> resolve_program(const std::filesystem::path& program) {
  const std::string& name = program.native();
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* search = std::getenv("PATH");
  std::string dirs = search ? search : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::unexpected(ENOENT);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Everything the child needs, prepared before the fork: between fork and exec only async-signal-safe
// calls are made.
struct ChildSetup {
  const char* path;
  char* const* argv;
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  int report_fd;  // receives errno when the exec fails
  bool low_priority;
  pid_t parent_pid;  // taken before the fork: tells whether the parent is already gone
};

[[noreturn]] void report_and_exit(int report_fd) {
  int error = errno;
  (void)!write(report_fd, &error, sizeof error);
  _exit(127);
}

[[noreturn]] void exec_child(const ChildSetup& setup) {
  // The child ends with us however we end (a kill -9 included), not only on the orderly paths that kill
  // its group. The signal is sent when the forking thread ends: callers wait for their children there.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(setup.report_fd);
  if (getppid() != setup.parent_pid) _exit(127);
  setpgid(0, 0);
  if (setup.low_priority) (void)!nice(LOW_PRIORITY_NICE);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(setup.stdin_fd, 0) < 0 || dup2(setup.stdout_fd, 1) < 0 || dup2(setup.stderr_fd, 2) < 0) {
    report_and_exit(setup.report_fd);
  }
  // Descriptors that some library opened without O_CLOEXEC must not reach the program either.
  close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
  execv(setup.path, setup.argv);
  report_and_exit(setup.report_fd);
}

// Reads the errno that a failed exec reports; none when the exec succeeded (the pipe just closes).
std::optional<int> read_exec_error(int fd) {
  int error = 0;
  ssize_t got;
  do got = read(fd, &error, sizeof error);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) return error;
  return std::nullopt;
}

std::string error_text(int error) {
  return util::os_error_text(error);
}

// The state letter and the parent pid of a /proc/<pid>/stat line; the process name (in parentheses,
// itself possibly holding ")" or spaces) ends at the last ")".
struct StatFields {
  char state = '?';
  pid_t parent = 0;
  std::string name;
};

// Read with plain calls: a stream's buffer throws when read() fails, as it does with ESRCH for a process
// that ends between the open and the read.
std::optional<StatFields> read_stat(const std::filesystem::path& stat_file) {
  UniqueFd fd(open(stat_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  const std::string line = read_to_end(std::move(fd));
  const auto open_paren = line.find('(');
  const auto close_paren = line.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos || close_paren < open_paren)
    return std::nullopt;
  StatFields fields;
  fields.name = line.substr(open_paren + 1, close_paren - open_paren - 1);
  char state = 0;
  long parent = 0;
  if (std::sscanf(line.c_str() + close_paren + 1, " %c %ld", &state, &parent) != 2) return std::nullopt;
  fields.state = state;
  fields.parent = static_cast<pid_t>(parent);
  return fields;
}

// Milliseconds left until the deadline, rounded up so that a wait never ends before it; 0 once passed.
int poll_timeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, INT_MAX));
}

// Whether the descriptor becomes readable (data, end of stream, an ended process) before the deadline.
bool readable_before(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, poll_timeout(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// The stream to its end; none when the deadline passes first, more than max_bytes come or reading fails.
std::optional<std::string> read_bounded(UniqueFd fd, Clock::time_point deadline, size_t max_bytes) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    if (!readable_before(fd.get(), deadline)) return std::nullopt;
    ssize_t got;
    do got = read(fd.get(), buffer, sizeof buffer);
    while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<size_t>(got) > max_bytes) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this == &other) return *this;
  release();
  pid_ = std::exchange(other.pid_, -1);
  status_ = other.status_;
  stdout_ = std::move(other.stdout_);
  stderr_ = std::move(other.stderr_);
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() {
  if (pid_ <= 0 || status_) return;
  auto checked = try_wait();
  if (checked && !*checked) mark_detached(pid_);
}

std::expected<std::optional<ExitStatus>, int> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(ECHILD);
  auto reaped = reap(pid_);
  if (reaped && *reaped) status_ = **reaped;
  return reaped;
}

std::expected<ExitStatus, int> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(ECHILD);
  // Wait for the end without reaping, then reap under the registry lock.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  ZTRY(reaped, try_wait());
  if (!reaped) return std::unexpected(ECHILD);
  return *reaped;
}

std::expected<std::optional<ExitStatus>, int> ChildProcess::wait_until(Clock::time_point deadline) {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(ECHILD);
  // Unreaped, the child keeps its pid: the descriptor surely names it. Without one (an older kernel, a
  // sandbox whose seccomp filter refuses pidfd_open) the child is polled instead.
  // (Called through syscall: the declaration of glibc 2.36 lacks C linkage.)
  UniqueFd ended(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    auto checked = try_wait();
    if (!checked || *checked) return checked;
    if (ended.valid()) {
      if (!readable_before(ended.get(), deadline)) return std::nullopt;
    } else {
      const auto now = Clock::now();
      if (now >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::min<Clock::duration>(EXIT_POLL, deadline - now));
    }
  }
}

void ChildProcess::kill_group() {
  if (pid_ <= 0 || status_) return;
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (!reg.groups.contains(pid_)) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);  // also when it has left its group
}

std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options) {
  sweep_detached();
  auto path = resolve_program(options.program);
  if (!path) return std::unexpected(error_text(path.error()));

  std::vector<std::string> words{options.program.native()};
  words.insert(words.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  UniqueFd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.valid()) return std::unexpected(error_text(errno));
  std::optional<Pipe> out, err;
  if (options.stdout_to == Stream::pipe) {
    auto made = make_pipe();
    if (!made) return std::unexpected(error_text(made.error()));
    out = std::move(*made);
  }
  if (options.stderr_to == Stream::pipe) {
    auto made = make_pipe();
    if (!made) return std::unexpected(error_text(made.error()));
    err = std::move(*made);
  }
  auto report = make_pipe();
  if (!report) return std::unexpected(error_text(report.error()));

  const ChildSetup setup{path->c_str(),
                         argv.data(),
                         null_fd.get(),
                         out ? out->write.get() : null_fd.get(),
                         err ? err->write.get() : null_fd.get(),
                         report->write.get(),
                         options.low_priority,
                         getpid()};
  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(error_text(errno));
  if (pid == 0) exec_child(setup);

  register_group(pid);
  setpgid(pid, pid);  // the child does the same; whichever runs first wins, the other may fail harmlessly
  ChildProcess child(pid);
  report->write.reset();
  if (out) out->write.reset();
  if (err) err->write.reset();
  if (auto exec_error = read_exec_error(report->read.get())) {
    (void)child.wait();  // reaps the child that failed to start; the exec error is the answer
    return std::unexpected(error_text(*exec_error));
  }
  if (out) child.stdout_ = std::move(out->read);
  if (err) child.stderr_ = std::move(err->read);
  return child;
}

void kill_all_children() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& [pid, detached] : reg.groups) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
}

std::vector<RunningChild> running_children(pid_t parent, const std::filesystem::path& proc_root) {
  std::vector<RunningChild> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_stat(it->path() / "stat");
    if (!stat || stat->parent != parent || stat->state == 'Z' || stat->state == 'X') continue;
    std::error_code link_error;
    const auto exe = std::filesystem::read_symlink(it->path() / "exe", link_error);
    std::string program = link_error ? stat->name : exe.filename().string();
    children.push_back({static_cast<pid_t>(std::strtol(entry.c_str(), nullptr, 10)), std::move(program)});
  }
  return children;
}

std::string read_to_end(UniqueFd fd) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t got;
    do got = read(fd.get(), buffer, sizeof buffer);
    while (got < 0 && errno == EINTR);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  fd.reset();
  return bytes;
}

std::chrono::milliseconds query_time_limit() {
  return std::chrono::milliseconds(g_query_time_limit_ms.load());
}

void set_query_time_limit(std::chrono::milliseconds limit) {
  g_query_time_limit_ms = limit.count();
}

std::optional<std::string> program_output(const std::filesystem::path& program,
                                          std::vector<std::string> args) {
  const auto deadline = Clock::now() + query_time_limit();
  SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.stdout_to = Stream::pipe;
  auto child = spawn_process(options);
  if (!child) return std::nullopt;
  auto output = read_bounded(child->take_stdout(), deadline, QUERY_OUTPUT_LIMIT_BYTES);
  std::optional<ExitStatus> status;
  if (output) {
    if (auto ended = child->wait_until(deadline)) status = *ended;
  }
  if (!status) {
    child->kill_group();  // not waited for: the next start of a program reaps it
    return std::nullopt;
  }
  if (status->code != 0) return std::nullopt;
  return output;
}

}  // namespace zaltrin::platform
