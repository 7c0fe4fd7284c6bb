/*
 * Adds a sink to the target's logger for the object's lifetime and keeps the messages that reach
 * it in memory as text. Storing, reading and clearing share the sink's mutex, so other threads may
 * log meanwhile. The logger's list of sinks has no such lock: create and destroy the object while
 * nobody logs to that target.
 */
#include "support/log_capture.h"

#include <algorithm>

#include "util/log.h"

namespace zaltrin::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  // base_sink calls this with mutex_ already held, so locking it here would deadlock. Levels not
  // named below, critical included, come out as TRACE.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = msg.level == spdlog::level::warn    ? "WARN"
                       : msg.level == spdlog::level::err   ? "ERROR"
                       : msg.level == spdlog::level::info  ? "INFO"
                       : msg.level == spdlog::level::debug ? "DEBUG"
                                                           : "TRACE";
    line += ' ';
    line.append(msg.payload.data(), msg.payload.size());
    lines_.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture(std::string_view target) : target_(target), sink_(std::make_shared<Sink>()) {
  util::logger(target_).sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = util::logger(target_).sinks();
  // Compares pointers, so another capture on the same target stays attached.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const {
  return sink_->lines();
}

void LogCapture::clear() {
  sink_->clear();
}

}  // namespace zaltrin::test
