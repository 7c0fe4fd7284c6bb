#pragma once
// An unbounded channel of text lines from one sending thread to one receiving thread. When the sender
// is dropped the receiver still gets every line sent, then sees the channel disconnected; when the
// receiver is dropped, sending fails.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace zaltrin::asr {

namespace detail {
struct LineChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> lines;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

class LineSender {
 public:
  explicit LineSender(std::shared_ptr<detail::LineChannelState> state) : state_(std::move(state)) {}
  LineSender(LineSender&&) noexcept = default;
  LineSender& operator=(LineSender&& other) noexcept;
  LineSender(const LineSender&) = delete;
  LineSender& operator=(const LineSender&) = delete;
  ~LineSender() { close(); }

  // False when the receiver is gone (the line is dropped).
  bool send(std::string line);

 private:
  void close();
  std::shared_ptr<detail::LineChannelState> state_;
};

enum class RecvStatus { line, timeout, disconnected };

class LineReceiver {
 public:
  explicit LineReceiver(std::shared_ptr<detail::LineChannelState> state) : state_(std::move(state)) {}
  LineReceiver(LineReceiver&&) noexcept = default;
  LineReceiver& operator=(LineReceiver&& other) noexcept;
  LineReceiver(const LineReceiver&) = delete;
  LineReceiver& operator=(const LineReceiver&) = delete;
  ~LineReceiver() { close(); }

  // Waits up to `timeout` for the next line. `disconnected` only once every sent line has been taken.
  RecvStatus recv_timeout(std::chrono::milliseconds timeout, std::string& line);

 private:
  void close();
  std::shared_ptr<detail::LineChannelState> state_;
};

std::pair<LineSender, LineReceiver> make_line_channel();

}  // namespace zaltrin::asr
