#include "watch/skip_warnings.h"

#include "util/log.h"

namespace zaltrin::watch {
namespace {

spdlog::logger& watch_log() {
  return util::logger("watch");
}

}  // namespace

void SkipWarnings::skipped(const std::string& path, const std::string& text, const FileInfo& info,
                           const worker::SkippedFile& skip) {
  State state{skip.name, skip.reason, skip.detail, info.size, info.mtime};
  std::lock_guard lock(mutex_);
  if (said_.size() >= MAX_REMEMBERED && !said_.contains(path)) said_.clear();  // one more line each
  auto [at, first] = said_.try_emplace(path, state);
  if (!first && at->second.same_as(state)) {
    ++at->second.repeats;
    return;
  }
  if (!first) say_repeats(at->second);
  at->second = std::move(state);
  if (skip.detail) util::logger("copy").warn("{}: {}", text, *skip.detail);
  watch_log().warn("skipped {}: {}", skip.name, skip.reason);
}

void SkipWarnings::ended(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto at = said_.find(path);
  if (at == said_.end()) return;
  say_repeats(at->second);
  said_.erase(at);
}

void SkipWarnings::say_repeats(const State& state) {
  if (state.repeats > 0)
    watch_log().warn("skipped {}: {} (repeats: {})", state.name, state.reason, state.repeats);
}

SkipWarnings& skip_warnings() {
  static SkipWarnings warnings;
  return warnings;
}

}  // namespace zaltrin::watch
