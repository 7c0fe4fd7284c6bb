/*
 * Sends the loggers of all targets through one shared sink, which turns each message into a UTC
 * line for standard output, the log file or both. The sink's path, size count and output flag
 * change only under the mutex that its base class also holds while a message is written, so
 * opening or closing never cuts into a line. Until init_logging sets a path, messages are accepted
 * and dropped. The loggers and the sink live until the process ends, so references to them stay
 * valid.
 */
#include "util/log.h"

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

namespace zaltrin::util {
namespace {

// The default also takes in critical, which is therefore written as ERROR.
const char* level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    default:
      return "ERROR";
  }
}

// One log file that is deleted and started afresh whenever the next line would take it past the size
// limit, so only the newest lines remain.
class HouseSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void open(const std::filesystem::path& log_dir, bool to_stdout) {
    // The base class holds this same non-recursive mutex around sink_it_ and flush_. Logging
    // through the sink while it is held would deadlock.
    std::lock_guard lock(mutex_);
    to_stdout_ = to_stdout;
    // An ofstream that is already open refuses a second open, so closing first lets a repeated
    // call move the log to another folder.
    file_.close();
    std::error_code ec;
    std::filesystem::create_directories(log_dir, ec);
    path_ = log_dir / LOG_FILE_NAME;
    // A missing file sets ec, which leads to open_for_append, and that creates it.
    auto size = std::filesystem::file_size(path_, ec);
    if (!ec && size >= LOG_FILE_MAX_BYTES)
      start_new_file();
    else
      open_for_append();
  }

  void close() {
    std::lock_guard lock(mutex_);
    file_.close();
    // An empty path is what tells sink_it_ that there is no file to write, so a full file is not
    // started afresh after closing.
    path_.clear();
    to_stdout_ = false;
  }

 protected:
  // Runs with mutex_ already held by the base class, so it must not lock it again.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
    std::string line = format_log_line(ms, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                       msg.level, std::string_view(msg.payload.data(), msg.payload.size()));
    line.push_back('\n');
    if (to_stdout_) std::fwrite(line.data(), 1, line.size(), stdout);
    if (path_.empty()) return;
    // With 39950 bytes written, a line of 50 still fits exactly and one of 51 starts a new file.
    // The size_ > 0 test lets a single line longer than the limit go into an empty file.
    if (size_ > 0 && size_ + line.size() > LOG_FILE_MAX_BYTES) start_new_file();
    if (!file_.is_open()) return;
    file_.write(line.data(), static_cast<std::streamsize>(line.size()));
    file_.flush();
    size_ += line.size();
  }

  void flush_() override {
    if (to_stdout_) std::fflush(stdout);
    if (file_.is_open()) file_.flush();
  }

 private:
  void open_for_append() {
    file_.open(path_, std::ios::binary | std::ios::app);
    std::error_code ec;
    // Counts what earlier runs left in the file, so the limit covers the whole file and not only
    // this run's lines.
    size_ = file_.is_open() ? std::filesystem::file_size(path_, ec) : 0;
    if (ec) size_ = 0;
  }

  void start_new_file() {
    file_.close();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    // Truncating empties the file even when the removal above failed, which keeps the zero count
    // true.
    file_.open(path_, std::ios::binary | std::ios::trunc);
    size_ = 0;
  }

  std::filesystem::path path_;
  std::ofstream file_;
  uint64_t size_ = 0;
  bool to_stdout_ = false;
};

// Never destroyed: threads may still log while the process exits.
const std::shared_ptr<HouseSink>& house_sink_ptr() {
  static auto* sink = new std::shared_ptr<HouseSink>(std::make_shared<HouseSink>());
  return *sink;
}

HouseSink& house_sink() {
  return *house_sink_ptr();
}

}  // namespace

std::string format_log_line(int64_t unix_ms, std::string_view target, spdlog::level::level_enum level,
                            std::string_view message) {
  // Milliseconds are cut off: 1500 gives [1970-01-01][00:00:01].
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target, level_name(level), message);
}

// The map's nodes do not move and are not erased, so the returned reference stays good after the
// lock is released. Two threads asking for a new target at once get the same logger.
spdlog::logger& logger(std::string_view target) {
  static std::mutex mutex;
  static auto* loggers = new std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>>();
  std::lock_guard lock(mutex);
  auto found = loggers->find(target);
  if (found != loggers->end()) return *found->second;
  auto created = std::make_shared<spdlog::logger>(std::string(target), house_sink_ptr());
  created->set_level(spdlog::level::info);
  // Trace is the lowest level, so each message written is followed by flush_, which also pushes
  // out standard output.
  created->flush_on(spdlog::level::trace);
  return *loggers->emplace(std::string(target), std::move(created)).first->second;
}

void init_logging(const std::filesystem::path& log_dir, bool to_stdout) {
  house_sink().open(log_dir, to_stdout);
}

void shutdown_logging() {
  house_sink().close();
}

}  // namespace zaltrin::util
