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

void RefusalLog::note(std::string_view command, std::string_view path, const core::CommandResult& answer) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  if (!remembered_.empty()) write_due_counts(now);
  if (answer) return;
  Refusal refusal{cut_for_log(command, REFUSAL_NAME_MAX_BYTES), cut_for_log(path, REFUSAL_PATH_MAX_BYTES),
                  cut_for_log(answer.error(), REFUSAL_TEXT_MAX_BYTES), now, 0};
  auto same = std::ranges::find_if(remembered_, [&](const Refusal& kept) {
    return kept.command == refusal.command && kept.path == refusal.path && kept.text == refusal.text;
  });
  if (same != remembered_.end()) {
    ++same->unwritten;
    return;
  }
  write_refusal(refusal.command, refusal.path, refusal.text);
  if (remembered_.size() == REFUSALS_REMEMBERED) forget_oldest();
  remembered_.push_back(std::move(refusal));
}

void RefusalLog::write_due_counts(std::chrono::steady_clock::time_point now) {
  for (auto kept = remembered_.begin(); kept != remembered_.end();) {
    if (now - kept->window_start < REFUSAL_REPEAT_WINDOW) {
      ++kept;
    } else if (kept->unwritten == 0) {
      kept = remembered_.erase(kept);
    } else {
      write_count(kept->command, kept->path, kept->text, kept->unwritten);
      kept->unwritten = 0;
      kept->window_start = now;
      ++kept;
    }
  }
}

void RefusalLog::forget_oldest() {
  auto oldest = std::ranges::min_element(remembered_, {}, &Refusal::window_start);
  if (oldest->unwritten > 0) write_count(oldest->command, oldest->path, oldest->text, oldest->unwritten);
  remembered_.erase(oldest);
}

RefusalLog& refusal_log() {
  static auto* instance = new RefusalLog();  // never destroyed: task threads may answer at exit
  return *instance;
}

}  // namespace zaltrin::commands
