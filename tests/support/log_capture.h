#pragma once
// Collects the messages one log target writes while the object lives (for tests that check log lines).
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view target);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages so far, each as "<LEVEL> <text>" ("INFO GET http://… offset=0").
  std::vector<std::string> lines() const;
  void clear();

 private:
  class Sink;
  std::string target_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace zaltrin::test
