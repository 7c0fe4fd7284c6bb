/*
 * Runs the driver as a child process with pipes on its standard input and output, and turns its
 * output lines into state a test can wait for. A reader thread parses the lines and files them
 * under the mutex as readiness, an event or an answer by id. Callers write requests from their own
 * thread, then sleep on the condition variable until the reader has filed what they want or a
 * timeout passes. Closing the child's input asks it to leave, so close() and the destructor both
 * begin with that and join the reader only after waiting for the child.
 */
#include "support/headless_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "support/build_paths.h"

extern char** environ;

namespace zaltrin::test {

// The condition is tried once more after the deadline, so one that came true during the last sleep
// still counts. With a deadline of 0 s it is tried exactly once.
bool within(std::chrono::seconds deadline, const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return condition();
}

std::filesystem::path built_program(const std::string& name) {
  return build_bin_dir() / name;
}

HeadlessSession::HeadlessSession(const std::filesystem::path& home, std::vector<std::string> extra_env,
                                 std::vector<std::string> args, std::vector<std::string> wrapper) {
  int to_child[2], from_child[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child: a child holding its own copy of
  // to_child[1] would never see the end of its input. The copies made by dup2 on 0 and 1 below do
  // not carry the flag.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;

  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // Inherited XDG_ entries all go, even those not set again below, so the tester's own folders
    // cannot leak into the driver.
    if (text.starts_with("XDG_") || text.starts_with("HOME=")) continue;
    env.push_back(text);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_DOCUMENTS_DIR=" + (home / "Documents").string());
  for (auto& entry : extra_env) env.push_back(std::move(entry));
  // envp points into the strings of env, so env must not change from here until the spawn.
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program = built_program("zaltrin-headless").string();
  std::vector<char*> argv;
  for (auto& arg : wrapper) argv.push_back(arg.data());
  argv.push_back(program.data());
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // The driver works in the home folder: a relative path it is given never reaches the build tree.
  posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
  const int spawned = wrapper.empty()
                          ? posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data())
                          : posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The child's ends are closed here as well: while the parent held from_child[1], read_loop()
  // would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (spawned != 0) {
    // A failed spawn leaves the pid unspecified; -1 tells close() and the destructor that there is
    // no child to wait for.
    pid_ = -1;
    ::close(to_child[1]);
    ::close(from_child[0]);
    return;
  }
  in_fd_ = to_child[1];
  out_fd_ = from_child[0];
  reader_ = std::thread([this] { read_loop(); });

  std::unique_lock lock(mutex_);
  // ended_ also ends the wait, so a driver that dies at start does not cost the whole timeout;
  // ready() then stays false.
  changed_.wait_for(lock, PATIENCE, [&] { return ready_ || ended_; });
}

HeadlessSession::~HeadlessSession() {
  if (pid_ > 0) {
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
    // Give the driver a moment to leave by itself, then make sure it does.
    for (int i = 0; i < 100; ++i) {
      // With WNOHANG the call returns 0 while the child still runs; 100 tries 50 ms apart give it
      // about five seconds.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(50 * 1000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The reader stops when the last write end of the pipe closes, hence the join after the child is
  // gone, and out_fd_ is closed only once nobody reads from it.
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

void HeadlessSession::read_loop() {
  std::string buffer;
  size_t scanned = 0;  // the bytes of `buffer` known to hold no line end: a long line is not scanned again
  char chunk[65536];
  while (true) {
    const ssize_t n = read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t newline;
    while ((newline = buffer.find('\n', scanned)) != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      scanned = 0;
      // Parsing without exceptions gives a discarded value for text that is not JSON, so a stray
      // output line is skipped instead of ending the thread.
      auto json = util::Json::parse(line, nullptr, false);
      std::lock_guard lock(mutex_);
      if (json.is_discarded()) continue;
      // The first matching key decides: a line with both "event" and "id" is kept as an event and
      // answers nothing.
      if (json.contains("ready"))
        ready_ = true;
      else if (json.contains("event"))
        events_.push_back(json);
      else if (json.contains("id") && json["id"].is_number_integer()) {
        const int id = json["id"].get<int>();
        answers_[id] = std::move(json);
      }
      changed_.notify_all();
    }
    // After the partial line {"id":1 (7 bytes) the next search starts at offset 7, in the newly
    // read bytes.
    scanned = buffer.size();
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void HeadlessSession::send_raw(const std::string& line) {
  std::string text = line + "\n";
  const char* data = text.data();
  size_t left = text.size();
  // A pipe may take only part of the text, so the rest is sent in further rounds. An error ends
  // the loop without a report, and after close() nothing is written.
  while (left > 0 && in_fd_ >= 0) {
    const ssize_t n = write(in_fd_, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

int HeadlessSession::send(const std::string& cmd, const util::Json& args) {
  int id;
  {
    // The lock covers only the id. Held across a write that blocks on a full pipe, it would stop
    // the reader from draining the output, and driver and test could wait for each other forever.
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  util::Json request = {{"id", id}, {"cmd", cmd}, {"args", args}};
  send_raw(request.dump());
  return id;
}

std::optional<util::Json> HeadlessSession::answer(int id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return answers_.contains(id) || ended_; })) return std::nullopt;
  auto found = answers_.find(id);
  if (found == answers_.end()) return std::nullopt;
  // The answer is copied and stays in the map, so the same id can be asked for again.
  return found->second;
}

util::Json HeadlessSession::call(const std::string& cmd, const util::Json& args,
                                 std::chrono::milliseconds timeout) {
  auto reply = answer(send(cmd, args), timeout);
  return reply ? *reply : util::Json{{"err", "no answer"}};
}

bool HeadlessSession::wait_event(const std::string& name, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The count covers the events since the start, not since this call: if two have already arrived,
  // waiting for one returns at once.
  return changed_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const auto& event : events_) n += event["event"] == name;
    return n >= count;
  });
}

std::vector<util::Json> HeadlessSession::events(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<util::Json> found;
  for (const auto& event : events_) {
    if (event["event"] == name) found.push_back(event["payload"]);
  }
  return found;
}

std::vector<std::string> HeadlessSession::event_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& event : events_) names.push_back(event["event"].get<std::string>());
  return names;
}

// Unlike the destructor, this waits for the child without a time limit. The result is -1 when
// there is no child, when it was already closed, or when a signal ended it. Once the reader is
// joined, what the driver wrote as complete lines has been filed and can be examined.
int HeadlessSession::close() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
  if (pid_ <= 0) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zaltrin::test
