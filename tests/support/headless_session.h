#pragma once
// Drives build/bin/zaltrin-headless the way outside scripts do: JSON lines in, JSON lines out.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "util/json_reader.h"

namespace zaltrin::test {

class HeadlessSession {
 public:
  // Starts the driver with XDG_DATA_HOME (and HOME, XDG_CONFIG_HOME) under home, plus extra
  // environment entries ("NAME=value"), and waits for {"ready":true}. A wrapper (a program and its
  // arguments, found on PATH: strace) runs the driver, given after them; pid() is then the wrapper's.
  explicit HeadlessSession(const std::filesystem::path& home, std::vector<std::string> extra_env = {},
                           std::vector<std::string> args = {}, std::vector<std::string> wrapper = {});
  ~HeadlessSession();
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  bool ready() const { return ready_; }
  int pid() const { return pid_; }

  // Sends a command and waits for its answer line ({"id":..,"ok":..} or {"id":..,"err":..}).
  util::Json call(const std::string& cmd, const util::Json& args = util::Json::object(),
                  std::chrono::milliseconds timeout = PATIENCE);
  // Sends a command without waiting; returns its id.
  int send(const std::string& cmd, const util::Json& args = util::Json::object());
  std::optional<util::Json> answer(int id, std::chrono::milliseconds timeout = PATIENCE);

  // Waits until `count` events of that name have arrived.
  bool wait_event(const std::string& name, size_t count = 1, std::chrono::milliseconds timeout = PATIENCE);
  std::vector<util::Json> events(const std::string& name) const;
  std::vector<std::string> event_names() const;

  // Closes standard input and waits for the exit code.
  int close();
  void send_raw(const std::string& line);

 private:
  void read_loop();

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int next_id_ = 1;
  bool ready_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<int, util::Json> answers_;
  std::vector<util::Json> events_;
  bool ended_ = false;
};

// Polls, every 250 ms, until the condition holds, for what the driver does on its own (a scan, a
// back-fill); false once the deadline has passed.
bool within(std::chrono::seconds deadline, const std::function<bool()>& condition);

// The path of a program built into build/bin.
std::filesystem::path built_program(const std::string& name);

}  // namespace zaltrin::test
