/*
 * Passes lines between two threads through one shared state, guarded by its mutex. Each end clears
 * its own alive flag when it closes, which is how the other end learns of it, and the shared
 * pointer keeps the state valid for whichever end lives longer.
 */
#include "asr/line_channel.h"

namespace zaltrin::asr {

LineSender& LineSender::operator=(LineSender&& other) noexcept {
  if (this != &other) {
    // Closes the channel held so far, so its receiver does not wait for a sender that is gone.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool LineSender::send(std::string line) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->lines.push_back(std::move(line));
  }
  state_->ready.notify_one();
  return true;
}

void LineSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
  }
  state_->ready.notify_all();
  state_.reset();
}

LineReceiver& LineReceiver::operator=(LineReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

RecvStatus LineReceiver::recv_timeout(std::chrono::milliseconds timeout, std::string& line) {
  if (!state_) return RecvStatus::disconnected;
  std::unique_lock lock(state_->mutex);
  // Checks the condition before waiting, so a zero timeout just polls.
  state_->ready.wait_for(lock, timeout, [&] { return !state_->lines.empty() || !state_->sender_alive; });
  // Queued lines come before the alive flag, so lines sent just before the sender closed are still
  // delivered.
  if (!state_->lines.empty()) {
    line = std::move(state_->lines.front());
    state_->lines.pop_front();
    return RecvStatus::line;
  }
  return state_->sender_alive ? RecvStatus::timeout : RecvStatus::disconnected;
}

void LineReceiver::close() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->lines.clear();
}

std::pair<LineSender, LineReceiver> make_line_channel() {
  auto state = std::make_shared<detail::LineChannelState>();
  return {LineSender(state), LineReceiver(state)};
}

}  // namespace zaltrin::asr
