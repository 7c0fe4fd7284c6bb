#include "commands/speaker_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "commands/call.h"
#include "commands/db_access.h"
#include "diarize/speaker_alignment.h"
#include "search/index.h"
#include "search/segments_reader.h"
#include "storage/settings_store.h"
#include "storage/transcript.h"
#include "util/log.h"

namespace zaltrin::commands {
namespace {

constexpr std::string_view NUMBERED_PREFIX = "speaker_";

// Edits the parsed segments; an error stops the change before anything is written or remembered.
using SegmentsChange = std::function<std::expected<void, std::string>(std::vector<storage::Segment>&)>;

// Writes the job's transcript text, which holds `segments`, and rebuilds its chunks in one transaction;
// a failed rebuild is logged and leaves the job without chunks until the next start indexes it.
std::expected<void, std::string> write_transcript(storage::Database& db, std::string_view id,
                                                  std::string_view segments_json,
                                                  const std::vector<storage::Segment>& segments,
                                                  const std::optional<std::string>& language) {
  const search::JobIndex index = search::build_job_index(segments, language);
  return db_text(search::store_transcript_with_index(
      db, id, index, [&] { return storage::update_segments_json(db, id, segments_json); },
      [&](const storage::DbError& error) {
        util::logger(search::SEARCH_LOG_TARGET)
            .warn("cannot reindex {}: {}", id, storage::db_error_text(error));
      }));
}

// Read, change, remember the earlier text, write with the index: all under one hold of the database lock.
std::expected<void, std::string> change_transcript(core::AppState& state, const std::string& id,
                                                   const SegmentsChange& change) {
  ZTRY(db, lock_db(state));
  ZTRY(stored, db_text(search::load_transcript(*db, id)));
  if (!stored) return std::unexpected(TRANSCRIPT_NOT_FOUND);
  ZTRY(segments, search::parse_segments(stored->segments_json));
  if (auto changed = change(segments); !changed) return changed;
  remember_speaker_undo(state, id, stored->segments_json);
  return write_transcript(*db, id, storage::segments_to_text(segments), segments, stored->language);
}

// Writes the earlier text back with its index; the job without a transcript is left without one.
std::expected<void, std::string> restore_transcript(storage::Database& db, std::string_view id,
                                                    const std::string& segments_json) {
  ZTRY(stored, db_text(search::load_transcript(db, id)));
  if (!stored) return {};
  ZTRY(segments, search::parse_segments(segments_json));
  return write_transcript(db, id, segments_json, segments, stored->language);
}

void relabel(std::vector<storage::Segment>& segments, const std::string& from, const std::string& to) {
  for (auto& segment : segments) {
    if (segment.speaker == from) segment.speaker = to;
  }
}

CommandResult as_null(const std::expected<void, std::string>& done) {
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

void remember_speaker_undo(core::AppState& state, std::string_view job_id, std::string_view previous_json) {
  auto entry = state.speaker_undo.lock();
  if (!entry) return;
  **entry = core::SpeakerUndo{std::string(job_id), std::string(previous_json)};
}

CommandResult rename_speaker(core::AppState& state, const std::string& id, const std::string& from,
                             const std::string& to) {
  return as_null(change_transcript(state, id, [&](std::vector<storage::Segment>& segments) {
    relabel(segments, from, to);
    return std::expected<void, std::string>{};
  }));
}

CommandResult merge_speakers(core::AppState& state, const std::string& id, const std::string& from,
                             const std::string& into) {
  if (from == into) return nullptr;
  return as_null(change_transcript(state, id, [&](std::vector<storage::Segment>& segments) {
    relabel(segments, from, into);
    diarize::renumber_speakers(segments);
    return std::expected<void, std::string>{};
  }));
}

std::expected<void, std::string> apply_speaker_assignment(core::AppState& state, const std::string& id,
                                                          int64_t start_ms, int64_t end_ms,
                                                          const std::optional<std::string>& speaker) {
  return change_transcript(state, id,
                           [&](std::vector<storage::Segment>& segments) -> std::expected<void, std::string> {
                             const std::string label = speaker ? *speaker : new_speaker_label(segments);
                             bool matched = false;
                             for (auto& segment : segments) {
                               if (segment.start_ms >= start_ms && segment.end_ms <= end_ms) {
                                 segment.speaker = label;
                                 matched = true;
                               }
                             }
                             if (!matched) return std::unexpected(NO_SEGMENTS_IN_RANGE);
                             return {};
                           });
}

CommandResult assign_speaker(core::AppState& state, const std::string& id, int64_t start_ms, int64_t end_ms,
                             const std::optional<std::string>& speaker) {
  return as_null(apply_speaker_assignment(state, id, start_ms, end_ms, speaker));
}

CommandResult undo_speaker_change(core::AppState& state, const std::string& id) {
  ZTRY(db, lock_db(state));
  core::SpeakerUndo taken;
  {
    auto entry = state.speaker_undo.lock();
    if (!entry) return std::unexpected(util::poisoned_lock_error());
    std::optional<core::SpeakerUndo>& undo = **entry;
    if (!undo || undo->job_id != id) return false;
    taken = std::move(*undo);
    undo.reset();
  }
  if (auto written = restore_transcript(*db, id, taken.segments_json); !written) {
    // The entry is the only copy of the earlier text: keep it for another try.
    if (auto entry = state.speaker_undo.lock()) **entry = std::move(taken);
    return std::unexpected(written.error());
  }
  return true;
}

}  // namespace zaltrin::commands
