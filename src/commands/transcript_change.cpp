#include "commands/transcript_change.h"

#include <algorithm>
#include <utility>

#include "commands/db_access.h"
#include "commands/job_detail.h"
#include "search/index.h"
#include "search/segments_reader.h"
#include "storage/transcript.h"
#include "util/log.h"
#include "util/time.h"
#include "util/try.h"
#include "worker/job_state.h"

namespace zaltrin::commands {
namespace {

void log_reindex_failure(std::string_view id, const storage::DbError& error) {
  util::logger(search::SEARCH_LOG_TARGET).warn("cannot reindex {}: {}", id, storage::db_error_text(error));
}

// Writes the job's transcript whole, which holds `segments`, with the mark of the user's changes, and
// rebuilds its chunks, in one transaction; a failed rebuild is logged and leaves the job without chunks
// until the next start indexes it.
std::expected<void, std::string> write_transcript(storage::Database& db, std::string_view id,
                                                  const std::vector<std::string>& parts,
                                                  const std::vector<storage::Segment>& segments,
                                                  const std::optional<std::string>& language,
                                                  std::optional<int64_t> edited_at) {
  const search::JobIndex index = search::build_job_index(segments, language);
  return db_text(search::store_transcript_with_index(
      db, id, index,
      [&]() -> storage::DbResult<void> {
        ZCHECK(storage::store_transcript_parts(db, id, parts));
        return storage::store_edited_at(db, id, edited_at);
      },
      [&](const storage::DbError& error) { log_reindex_failure(id, error); }));
}

// A stored transcript parsed part by part: its segments and where each part's segments end.
struct ParsedParts {
  std::vector<storage::Segment> segments;
  std::vector<size_t> ends;
};

std::expected<ParsedParts, std::string> parse_parts(const std::vector<storage::TranscriptPart>& parts) {
  ParsedParts parsed;
  for (const auto& part : parts) {
    ZTRY(list, search::parse_segments(part.segments_json));
    parsed.segments.insert(parsed.segments.end(), std::make_move_iterator(list.begin()),
                           std::make_move_iterator(list.end()));
    parsed.ends.push_back(parsed.segments.size());
  }
  return parsed;
}

// The new text of each part that holds a changed or removed segment (none: the part goes), or none when
// the transcript is better written whole: a changed part far longer than a part is written (one stored
// before transcripts were kept in parts), or a first part left without segments while others keep some.
std::optional<std::vector<std::pair<int64_t, std::optional<std::string>>>> changed_parts(
    const std::vector<storage::TranscriptPart>& parts, const ParsedParts& before,
    const std::vector<storage::Segment>& after, const std::vector<bool>& removed) {
  std::vector<std::pair<int64_t, std::optional<std::string>>> rewrites;
  size_t begin = 0;
  for (size_t p = 0; p < parts.size(); begin = before.ends[p], ++p) {
    const size_t end = before.ends[p];
    std::vector<storage::Segment> kept;
    bool changed = false;
    for (size_t i = begin; i < end; ++i) {
      changed = changed || removed[i] || after[i] != before.segments[i];
      if (!removed[i]) kept.push_back(after[i]);
    }
    if (!changed) continue;
    if (end - begin > 2 * storage::TRANSCRIPT_PART_SEGMENTS) return std::nullopt;
    if (p == 0 && kept.empty() && end < after.size()) return std::nullopt;
    rewrites.emplace_back(parts[p].number, kept.empty() && p > 0
                                               ? std::nullopt
                                               : std::optional<std::string>(storage::segments_to_text(kept)));
  }
  return rewrites;
}

// Stores a change: the parts it changed and the chunks that differ, or the whole transcript and its
// chunks when it is better written whole.
std::expected<void, std::string> write_change(storage::Database& db, std::string_view id,
                                              const search::StoredParts& stored, const ParsedParts& before,
                                              std::vector<storage::Segment> after,
                                              const std::vector<bool>& removed,
                                              std::optional<int64_t> edited_at) {
  const auto rewrites = changed_parts(stored.parts, before, after, removed);
  storage::remove_segments(after, removed);
  if (!rewrites)
    return write_transcript(db, id, storage::split_into_parts(after), after, stored.language, edited_at);
  return db_text(search::store_transcript_change(
      db, id, search::build_chunks(before.segments), search::build_chunks(after), stored.language,
      [&]() -> storage::DbResult<void> {
        for (const auto& [number, text] : *rewrites)
          ZCHECK(storage::update_transcript_part(db, id, number, text));
        return storage::store_edited_at(db, id, edited_at);
      },
      [&](const storage::DbError& error) { log_reindex_failure(id, error); }));
}

// A new mark for a change: now, and always later than the mark before it, so that a summary made from
// the text before the change never carries the new mark.
int64_t next_mark(std::optional<int64_t> before) {
  const int64_t now = util::now_ms();
  return before && *before >= now ? *before + 1 : now;
}

}  // namespace

std::string missing_transcript(storage::Database& db, std::string_view id, UnknownJob unknown) {
  if (unknown == UnknownJob::NotFound) {
    auto job = worker::load_job_by_id(db, id);
    if (!job) return storage::db_error_text(job.error());
    if (!*job) return JOB_NOT_FOUND;
  }
  return TRANSCRIPT_NOT_FOUND;
}

std::expected<Edit, std::string> change_transcript(core::AppState& state, const std::string& id,
                                                   const SegmentsChange& change, UnknownJob unknown) {
  ZTRY(db, lock_db(state));
  ZTRY(stored, db_text(search::load_stored_parts(*db, id)));
  if (!stored) return std::unexpected(missing_transcript(*db, id, unknown));
  ZTRY(before, parse_parts(stored->parts));
  std::vector<storage::Segment> segments = before.segments;
  std::vector<bool> removed(segments.size(), false);
  ZTRY(edit, change(segments, removed));
  if (edit == Edit::None) return edit;
  ZTRY(edited_at, db_text(storage::load_edited_at(*db, id)));
  remember_speaker_undo(state, id, storage::join_transcript_parts(stored->parts), edited_at);
  const std::optional<int64_t> mark = edit == Edit::Changed ? next_mark(edited_at) : edited_at;
  ZCHECK(write_change(*db, id, *stored, before, std::move(segments), removed, mark));
  return edit;
}

void remember_speaker_undo(core::AppState& state, std::string_view job_id, std::string_view previous_json,
                           std::optional<int64_t> previous_edited_at) {
  auto entry = state.speaker_undo.lock();
  if (!entry) return;
  **entry = core::SpeakerUndo{std::string(job_id), std::string(previous_json), previous_edited_at};
}

std::expected<bool, std::string> undo_last_change(core::AppState& state, const std::string& id) {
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
  // A job whose transcript went meanwhile is left without one.
  auto restored = [&]() -> std::expected<void, std::string> {
    ZTRY(stored, db_text(search::load_transcript(*db, id)));
    if (!stored) return {};
    ZTRY(segments, search::parse_segments(taken.segments_json));
    // A short text goes back byte for byte, as one part.
    const std::vector<std::string> parts = segments.size() <= storage::TRANSCRIPT_PART_SEGMENTS
                                               ? std::vector<std::string>{taken.segments_json}
                                               : storage::split_into_parts(segments);
    return write_transcript(*db, id, parts, segments, stored->language, taken.edited_at);
  }();
  if (!restored) {
    // The entry is the only copy of the earlier text: keep it for another try.
    if (auto entry = state.speaker_undo.lock()) **entry = std::move(taken);
    return std::unexpected(restored.error());
  }
  return true;
}

}  // namespace zaltrin::commands
