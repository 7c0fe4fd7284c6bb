#include "commands/refusal_log.h"

#include <algorithm>

#include "util/log.h"
#include "util/unicode_text.h"

namespace zaltrin::commands {
namespace {

constexpr std::string_view ELLIPSIS = "…";

spdlog::logger& commands_log() {
  return util::logger("zaltrin_lib::commands");
}

std::string for_path(std::string_view path) {
  return path.empty() ? std::string() : fmt::format(" for {}", path);
}

void write_refusal(std::string_view command, std::string_view path, std::string_view text) {
  commands_log().warn("command {} refused{}: {}", command, for_path(path), text);
}

void write_count(std::string_view command, std::string_view path, std::string_view text, uint64_t count) {
  commands_log().warn("command {} refused {} more time{}{}: {}", command, count, count == 1 ? "" : "s",
                      for_path(path), text);
}

}  // namespace

std::string cut_for_log(std::string_view text, size_t max_bytes) {
  std::string whole = util::utf8_lossy(text);
  std::ranges::replace_if(
      whole, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
  if (whole.size() <= max_bytes) return whole;
  std::string cut(util::prefix_within_bytes(whole, max_bytes - std::min(max_bytes, ELLIPSIS.size())));
  cut.append(ELLIPSIS);
  return cut;
}

RefusalLog::RefusalLog(Clock clock) : clock_(std::move(clock)), budget_counted_from_(clock_()) {}

void RefusalLog::answered() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  refill_budget(now);
  write_left_out_if_budget();
  if (!remembered_.empty()) write_due_counts(now);
}

void RefusalLog::refused(std::string_view command, std::string_view path, std::string_view text) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  refill_budget(now);
  write_left_out_if_budget();
  if (!remembered_.empty()) write_due_counts(now);
  Refusal refusal{cut_for_log(command, REFUSAL_NAME_MAX_BYTES), cut_for_log(path, REFUSAL_PATH_MAX_BYTES),
                  cut_for_log(text, REFUSAL_TEXT_MAX_BYTES), now, 0};
  auto same = std::ranges::find_if(remembered_, [&](const Refusal& kept) {
    return kept.command == refusal.command && kept.path == refusal.path && kept.text == refusal.text;
  });
  if (same != remembered_.end()) {
    ++same->unwritten;
    return;
  }
  if (!take_line()) {
    ++left_out_;
    return;
  }
  write_refusal(refusal.command, refusal.path, refusal.text);
  if (remembered_.size() == REFUSALS_REMEMBERED) forget_oldest();
  remembered_.push_back(std::move(refusal));
}

void RefusalLog::write_pending() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  refill_budget(now);
  for (const Refusal& kept : remembered_) {
    if (kept.unwritten > 0) write_count_or_leave_out(kept);
  }
  remembered_.clear();
  write_left_out();
}

void RefusalLog::start_afresh(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
  remembered_.clear();
  lines_left_ = REFUSAL_LINE_BURST;
  budget_counted_from_ = clock_();
  left_out_ = 0;
}

void RefusalLog::refill_budget(std::chrono::steady_clock::time_point now) {
  if (lines_left_ == REFUSAL_LINE_BURST) {
    budget_counted_from_ = now;  // a full budget earns nothing while it waits
    return;
  }
  const auto earned = (now - budget_counted_from_) / REFUSAL_LINE_EVERY;
  if (earned <= 0) return;
  lines_left_ = std::min<size_t>(REFUSAL_LINE_BURST, lines_left_ + static_cast<size_t>(earned));
  budget_counted_from_ += earned * REFUSAL_LINE_EVERY;
}

bool RefusalLog::take_line() {
  if (lines_left_ == 0) return false;
  --lines_left_;
  return true;
}

void RefusalLog::write_left_out_if_budget() {
  if (lines_left_ > 0) write_left_out();
}

void RefusalLog::write_left_out() {
  if (left_out_ == 0) return;
  commands_log().warn("{} refused call{} not written (too many refusals in a short time)", left_out_,
                      left_out_ == 1 ? "" : "s");
  left_out_ = 0;
}

void RefusalLog::write_due_counts(std::chrono::steady_clock::time_point now) {
  for (auto kept = remembered_.begin(); kept != remembered_.end();) {
    if (now - kept->window_start < REFUSAL_REPEAT_WINDOW) {
      ++kept;
    } else if (kept->unwritten == 0) {
      kept = remembered_.erase(kept);
    } else if (take_line()) {
      write_count(kept->command, kept->path, kept->text, kept->unwritten);
      kept->unwritten = 0;
      kept->window_start = now;
      ++kept;
    } else {
      ++kept;  // due, and written once the budget allows
    }
  }
}

void RefusalLog::write_count_or_leave_out(const Refusal& refusal) {
  if (take_line())
    write_count(refusal.command, refusal.path, refusal.text, refusal.unwritten);
  else
    left_out_ += refusal.unwritten;
}

void RefusalLog::forget_oldest() {
  auto oldest = std::ranges::min_element(remembered_, {}, &Refusal::window_start);
  if (oldest->unwritten > 0) write_count_or_leave_out(*oldest);
  remembered_.erase(oldest);
}

}  // namespace zaltrin::commands
