#include "commands/speaker_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "diarize/speaker_alignment.h"
#include "storage/settings/settings_store.h"
#include "util/try.h"

namespace zaltrin::commands {
namespace {

constexpr std::string_view NUMBERED_PREFIX = "speaker_";

// Every segment labelled `from` gets `to`: Changed when any segment carried `from` and the two differ.
Edit relabel(std::vector<storage::Segment>& segments, const std::string& from, const std::string& to) {
  bool any = false;
  for (auto& segment : segments) {
    if (segment.speaker != from) continue;
    segment.speaker = to;
    any = true;
  }
  return any && from != to ? Edit::Changed : Edit::Unchanged;
}

template <class T>
CommandResult as_null(const std::expected<T, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

}  // namespace

std::optional<uint32_t> numbered_label(std::string_view label) {
  if (!label.starts_with(NUMBERED_PREFIX)) return std::nullopt;
  return storage::parse_u32_text(label.substr(NUMBERED_PREFIX.size()));
}

std::string new_speaker_label(const std::vector<storage::Segment>& segments) {
  std::optional<uint64_t> largest;
  for (const auto& segment : segments) {
    if (!segment.speaker) continue;
    if (auto number = numbered_label(*segment.speaker))
      largest = std::max<uint64_t>(largest.value_or(0), *number);
  }
  return fmt::format("{}{:02}", NUMBERED_PREFIX, largest ? *largest + 1 : 0);
}

CommandResult rename_speaker(core::AppState& state, const std::string& id, const std::string& from,
                             const std::string& to) {
  return as_null(
      change_transcript(state, id, [&](std::vector<storage::Segment>& segments, std::vector<bool>&) {
        return std::expected<Edit, std::string>(relabel(segments, from, to));
      }));
}

CommandResult merge_speakers(core::AppState& state, const std::string& id, const std::string& from,
                             const std::string& into) {
  if (from == into) return nullptr;
  return as_null(
      change_transcript(state, id, [&](std::vector<storage::Segment>& segments, std::vector<bool>&) {
        const std::vector<storage::Segment> before = segments;
        relabel(segments, from, into);
        diarize::renumber_speakers(segments);
        return std::expected<Edit, std::string>(segments == before ? Edit::Unchanged : Edit::Changed);
      }));
}

std::expected<void, std::string> apply_speaker_assignment(core::AppState& state, const std::string& id,
                                                          int64_t start_ms, int64_t end_ms,
                                                          const std::optional<std::string>& speaker) {
  auto assigned = change_transcript(
      state, id,
      [&](std::vector<storage::Segment>& segments, std::vector<bool>&) -> std::expected<Edit, std::string> {
        const std::string label = speaker ? *speaker : new_speaker_label(segments);
        bool matched = false;
        bool changed = false;
        for (auto& segment : segments) {
          if (segment.start_ms < start_ms || segment.end_ms > end_ms) continue;
          matched = true;
          changed = changed || segment.speaker != label;
          segment.speaker = label;
        }
        if (!matched) return std::unexpected(NO_SEGMENTS_IN_RANGE);
        return changed ? Edit::Changed : Edit::Unchanged;
      });
  if (!assigned) return std::unexpected(assigned.error());
  return {};
}

CommandResult assign_speaker(core::AppState& state, const std::string& id, int64_t start_ms, int64_t end_ms,
                             const std::optional<std::string>& speaker) {
  return as_null(apply_speaker_assignment(state, id, start_ms, end_ms, speaker));
}

CommandResult undo_speaker_change(core::AppState& state, const std::string& id) {
  ZTRY(undone, undo_last_change(state, id));
  return undone;
}

}  // namespace zaltrin::commands
