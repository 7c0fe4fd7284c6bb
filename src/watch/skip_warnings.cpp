/*
 * Logs why files were skipped, remembering per path what was last said so that an equal skip is
 * counted, not written again.
 */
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
  std::optional<util::SaidOnce<Skip>::Said> before;
  // Size and mtime are compared too, so a rewritten file warns anew though its reason is
  // unchanged; a different name alone is no news.
  if (!said_.news(path, Skip{skip.name, skip.reason, skip.detail, info.size, info.mtime}, &before)) return;
  // The old warning's count goes out before the new warning.
  if (before) say_repeats(*before);
  if (skip.detail) util::logger("copy").warn("{}: {}", text, *skip.detail);
  watch_log().warn("skipped {}: {}", skip.name, skip.reason);
}

void SkipWarnings::ended(const std::string& path) {
  if (const auto said = said_.forget(path)) say_repeats(*said);
}

void SkipWarnings::say_repeats(const util::SaidOnce<Skip>::Said& said) {
  if (said.repeats > 0)
    watch_log().warn("skipped {}: {} (repeats: {})", said.what.name, said.what.reason, said.repeats);
}

SkipWarnings& skip_warnings() {
  static SkipWarnings warnings;
  return warnings;
}

}  // namespace zaltrin::watch
