// zaltrin-headless [--resources DIR] [--embeddings-interval-ms N]
//
// Runs the application's setup hook and dispatcher without a window and speaks JSON lines:
//   in:  {"id": <any>, "cmd": "<name>", "args": {...}}
//   out: {"ready":true} once set up; {"id": <same>, "ok": <value>} or {"id": <same>, "err": "<text>"};
//        {"event": "<name>", "payload": <value>} for every event.
// Ordinary commands run one after another on one command thread, in arrival order; add_paths (on the
// import thread), the task commands and the part of a command that touches a user's folder or recording
// (on that folder's lane) answer when they end. At end of input it waits for every answer (a call that
// waits on a share whose server went away holds the exit until the share is cut off), runs the exit path
// and exits 0.
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/setup.h"
#include "cli/windowless_app.h"
#include "commands/dispatcher.h"
#include "core/resources.h"

namespace zaltrin::headless {
namespace {

using cli::WindowlessApp;

// Writes one protocol line (a JSON object) to standard output, whole, whichever thread calls.
void write_line(const util::Json& line) {
  static std::mutex out_mutex;
  std::string text = line.dump(-1, ' ', false, util::Json::error_handler_t::replace);
  text.push_back('\n');
  std::lock_guard lock(out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

struct Request {
  util::Json id;
  std::string cmd;
  util::Json args;
};

// Counts calls that have not been answered yet.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) changed_.notify_all();
  }
  void wait_for_none() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Submits a request; its answer is one line of output.
void submit(WindowlessApp& app, Pending& pending, Request request) {
  pending.add();
  auto respond = [&app, &pending, id = request.id](commands::CommandResult result) {
    util::Json line = util::Json::object();
    line["id"] = id;
    if (result)
      line["ok"] = std::move(*result);
    else
      line["err"] = std::move(result.error());
    write_line(line);
    pending.done();
  };
  commands::submit_command(app, std::move(request.cmd), std::move(request.args), std::move(respond));
}

constexpr std::string_view REQUEST_SHAPE = "expected {\"id\":…,\"cmd\":\"<name>\",\"args\":{…}}";

// One request line, read by the strict reader (bounded nesting, every key once). The id is kept as soon
// as it is read, so a request that fails after it is refused under its own id.
std::optional<Request> parse_request(std::string_view line) {
  util::Json id = nullptr;
  auto refuse = [&](std::string_view why) {
    util::Json answer = util::Json::object();
    answer["id"] = id;
    answer["err"] = fmt::format("invalid request: {}", why);
    write_line(answer);
    return std::nullopt;
  };
  util::JsonReader reader(line);
  if (reader.peek() != util::JsonReader::Kind::Object) return refuse(REQUEST_SHAPE);
  if (auto begun = reader.begin_object(); !begun) return refuse(begun.error());
  std::optional<util::Json> cmd;
  util::Json args = nullptr;
  while (true) {
    auto key = reader.next_key();
    if (!key) return refuse(key.error());
    if (!*key) break;
    auto value = reader.read_value();
    if (!value) return refuse(value.error());
    if (**key == "id")
      id = std::move(*value);
    else if (**key == "cmd")
      cmd = std::move(*value);
    else if (**key == "args")
      args = std::move(*value);
  }
  if (auto done = reader.finish(); !done) return refuse(done.error());
  if (!cmd || !cmd->is_string()) return refuse(REQUEST_SHAPE);
  return Request{std::move(id), cmd->get<std::string>(),
                 args.is_null() ? util::Json::object() : std::move(args)};
}

int run(int argc, char** argv) {
  std::filesystem::path resource_dir = core::default_resource_dir();
  std::vector<std::string> args;
  app::SetupOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--resources" && i + 1 < argc) {
      resource_dir = argv[++i];
    } else if (arg == "--embeddings-interval-ms" && i + 1 < argc) {
      // Scripts and tests shorten the pause of the embeddings loop (10 s).
      const long long interval_ms = std::strtoll(argv[++i], nullptr, 10);
      if (interval_ms > 0) options.embeddings_interval = std::chrono::milliseconds(interval_ms);
    } else {
      args.push_back(arg);
    }
  }

  WindowlessApp app(resource_dir, [](std::string_view event, const util::Json& payload) {
    util::Json line = util::Json::object();
    line["event"] = event;
    line["payload"] = payload;
    write_line(line);
  });
  options.args = args;
  if (auto started = cli::start_windowless(app, options); !started) {
    std::fprintf(stderr, "error while running setup: %s\n", started.error().c_str());
    return 1;
  }
  write_line(util::Json{{"ready", true}});

  Pending pending;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (auto request = parse_request(line)) submit(app, pending, std::move(*request));
  }
  app.state().executors.finish();
  pending.wait_for_none();
  cli::end_windowless(app, 0);
}

}  // namespace
}  // namespace zaltrin::headless

int main(int argc, char** argv) {
  return zaltrin::headless::run(argc, argv);
}
