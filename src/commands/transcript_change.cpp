#include "commands/transcript_change.h"

#include <algorithm>
#include <utility>

#include "commands/db_access.h"
#include "commands/job_detail.h"
#include "commands/transcript_run.h"
#include "search/index.h"
#include "search/segments_reader.h"
#include "storage/transcripts/transcript.h"
#include "util/log.h"
#include "util/time.h"
#include "util/try.h"
#include "worker/queue/job_state.h"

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

// The whole text that an undo entry takes the job back to: the one it keeps, or the stored parts with
// those it keeps in place of the ones stored under their numbers.
std::expected<std::string, std::string> text_before_change(storage::Database& db, std::string_view id,
                                                           const core::TranscriptUndo& undo) {
  if (undo.parts.empty()) return undo.segments_json;
  ZTRY(stored, db_text(storage::load_transcript_parts(db, id)));
  std::vector<storage::TranscriptPart> parts = stored.value_or(std::vector<storage::TranscriptPart>{});
  for (const auto& earlier : undo.parts) {
    const auto place = std::ranges::lower_bound(parts, earlier.number, {}, &storage::TranscriptPart::number);
    if (place != parts.end() && place->number == earlier.number) {
      place->segments_json = earlier.segments_json;
    } else {
      parts.insert(place, earlier);
    }
  }
  return storage::join_transcript_parts(parts);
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

namespace {

// change_transcript under the lock the caller holds.
std::expected<Edit, std::string> change_whole(core::AppState& state, DbLock& db, const std::string& id,
                                              const SegmentsChange& change, UnknownJob unknown) {
  ZTRY(stored, db_text(search::load_stored_parts(*db, id)));
  if (!stored) return std::unexpected(missing_transcript(*db, id, unknown));
  ZTRY(before, parse_parts(stored->parts));
  std::vector<storage::Segment> segments = before.segments;
  std::vector<bool> removed(segments.size(), false);
  ZTRY(edit, change(segments, removed));
  if (edit == Edit::None) return edit;
  ZTRY(edited_at, db_text(storage::load_edited_at(*db, id)));
  remember_transcript_undo(state, id, storage::join_transcript_parts(stored->parts), edited_at);
  const std::optional<int64_t> mark = edit == Edit::Changed ? next_mark(edited_at) : edited_at;
  ZCHECK(write_change(*db, id, *stored, before, std::move(segments), removed, mark));
  return edit;
}

// The run of a change of the segments [first, last]: the parts that hold them and those that hold the
// chunks that hold them, and where these chunks begin and end in the run. None when the transcript is to
// be read whole.
struct ChunkedRun {
  TranscriptRun run;
  size_t begin = 0;  // where the first of these chunks begins
  size_t end = 0;    // where the chunk after the last begins (the run's end at the transcript's end)
};

// The most parts a run takes beyond those of the changed segments before the transcript is read whole
// (a long monologue without pauses, where the chunks are told only from the start).
constexpr size_t kMostAddedParts = 16;

std::expected<std::optional<ChunkedRun>, std::string> read_chunked_run(storage::Database& db,
                                                                       std::string_view id,
                                                                       std::vector<storage::PartSize> sizes,
                                                                       size_t first, size_t last) {
  ZTRY(read, read_run(db, id, std::move(sizes), first, last));
  if (!read) return std::optional<ChunkedRun>{};
  ChunkedRun chunked{std::move(*read)};
  TranscriptRun& run = chunked.run;
  const size_t most_parts = run.parts.size() + kMostAddedParts;
  while (true) {
    if (auto begin = chunk_start_before(run.segments, first - run.first_segment)) {
      chunked.begin = *begin;
      break;
    }
    if (run.at_start()) break;  // the transcript's first chunk
    if (run.parts.size() == most_parts) return std::optional<ChunkedRun>{};
    ZTRY(grown, grow_run_front(db, id, run));
    if (!grown) return std::optional<ChunkedRun>{};
  }
  while (true) {
    if (auto end = chunk_start_after(run.segments, last - run.first_segment)) {
      chunked.end = *end;
      break;
    }
    if (run.at_end()) {
      chunked.end = run.segments.size();
      break;
    }
    if (run.parts.size() == most_parts) return std::optional<ChunkedRun>{};
    ZTRY(grown, grow_run_back(db, id, run));
    if (!grown) return std::optional<ChunkedRun>{};
  }
  return std::optional<ChunkedRun>(std::move(chunked));
}

// The chunks of the segments [begin, end) that are not removed.
std::vector<search::Chunk> chunks_between(const std::vector<storage::Segment>& segments,
                                          const std::vector<bool>& removed, size_t begin, size_t end) {
  std::vector<storage::Segment> kept;
  for (size_t i = begin; i < end; ++i) {
    if (!removed[i]) kept.push_back(segments[i]);
  }
  return search::build_chunks(kept);
}

storage::DbResult<std::optional<std::string>> load_language(storage::Database& db, std::string_view id) {
  ZTRY(stmt, db.prepare("SELECT language FROM transcripts WHERE job_id = ?1"));
  stmt.bind(1, id);
  ZCHECK(stmt.step());
  return stmt.get_opt_text(0);
}

// The changed run written: its parts, the job's mark and the chunks that changed, in one transaction.
// False when the change is better written whole, with nothing written or remembered.
std::expected<bool, std::string> write_run_change(core::AppState& state, storage::Database& db,
                                                  const std::string& id, const ChunkedRun& chunked,
                                                  const std::vector<storage::Segment>& before,
                                                  const std::vector<bool>& removed, Edit edit) {
  const TranscriptRun& run = chunked.run;
  const auto rewrites = changed_parts(run.parts, ParsedParts{before, run.ends}, run.segments, removed);
  if (!rewrites) return false;
  const auto gone = static_cast<size_t>(std::ranges::count(removed, true));
  for (const auto& [number, text] : *rewrites) {
    // The first part holds a segment whenever any part does.
    if (number == 0 && text == "[]" && gone < segment_total(run.sizes).value_or(0)) return false;
  }
  const auto old_chunks =
      chunks_between(before, std::vector<bool>(before.size(), false), chunked.begin, chunked.end);
  const auto new_chunks = chunks_between(run.segments, removed, chunked.begin, chunked.end);
  if (old_chunks.size() != new_chunks.size() && !(run.at_end() && chunked.end == run.segments.size()))
    return false;
  ZTRY(first_chunk, db_text(search::find_stored_run(db, id, old_chunks)));
  if (!first_chunk) return false;
  ZTRY(language, db_text(load_language(db, id)));
  ZTRY(edited_at, db_text(storage::load_edited_at(db, id)));
  std::vector<storage::TranscriptPart> earlier;
  for (const auto& rewrite : *rewrites) {
    const auto part = std::ranges::find(run.parts, rewrite.first, &storage::TranscriptPart::number);
    earlier.push_back(*part);
  }
  remember_part_undo(state, id, std::move(earlier), edited_at);
  const std::optional<int64_t> mark = edit == Edit::Changed ? next_mark(edited_at) : edited_at;
  ZCHECK(db_text(search::store_transcript_run_change(
      db, id, *first_chunk, old_chunks, new_chunks, language,
      [&]() -> storage::DbResult<void> {
        for (const auto& [number, text] : *rewrites)
          ZCHECK(storage::update_transcript_part(db, id, number, text));
        return storage::store_edited_at(db, id, mark);
      },
      [&](const storage::DbError& error) { log_reindex_failure(id, error); })));
  return true;
}

// The change of a run as a change of the whole transcript.
SegmentsChange as_whole(const RunChange& change) {
  return [&change](std::vector<storage::Segment>& segments, std::vector<bool>& removed) {
    SegmentRun run{segments, 0, segments.size()};
    return change(run, removed);
  };
}

}  // namespace

std::expected<Edit, std::string> change_segments_at(core::AppState& state, const std::string& id,
                                                    const std::vector<uint64_t>& places,
                                                    const RunChange& change, UnknownJob unknown) {
  ZTRY(db, lock_db(state));
  ZTRY(sizes, db_text(storage::load_part_sizes(*db, id)));
  const std::optional<size_t> total = segment_total(sizes);
  std::optional<std::pair<size_t, size_t>> span;  // the first and last place within the transcript
  for (const uint64_t place : places) {
    if (!total || place >= *total) continue;
    const auto at = static_cast<size_t>(place);
    span = span ? std::pair{std::min(span->first, at), std::max(span->second, at)} : std::pair{at, at};
  }
  if (sizes.empty() || !span) return change_whole(state, db, id, as_whole(change), unknown);
  ZTRY(chunked, read_chunked_run(*db, id, std::move(sizes), span->first, span->second));
  if (!chunked) return change_whole(state, db, id, as_whole(change), unknown);
  const std::vector<storage::Segment> before = chunked->run.segments;
  std::vector<bool> removed(before.size(), false);
  SegmentRun view{chunked->run.segments, chunked->run.first_segment, *total};
  ZTRY(edit, change(view, removed));
  if (edit == Edit::None) return edit;
  ZTRY(written, write_run_change(state, *db, id, *chunked, before, removed, edit));
  if (!written) return change_whole(state, db, id, as_whole(change), unknown);
  return edit;
}

std::expected<Edit, std::string> change_transcript(core::AppState& state, const std::string& id,
                                                   const SegmentsChange& change, UnknownJob unknown) {
  ZTRY(db, lock_db(state));
  return change_whole(state, db, id, change, unknown);
}

void remember_transcript_undo(core::AppState& state, std::string_view job_id, std::string_view previous_json,
                              std::optional<int64_t> previous_edited_at) {
  auto entry = state.transcript_undo.lock();
  if (!entry) return;
  **entry = core::TranscriptUndo{std::string(job_id), std::string(previous_json), previous_edited_at};
}

void remember_part_undo(core::AppState& state, std::string_view job_id,
                        std::vector<storage::TranscriptPart> previous_parts,
                        std::optional<int64_t> previous_edited_at) {
  auto entry = state.transcript_undo.lock();
  if (!entry) return;
  **entry = core::TranscriptUndo{std::string(job_id), {}, previous_edited_at, std::move(previous_parts)};
}

std::expected<bool, std::string> undo_last_change(core::AppState& state, const std::string& id) {
  ZTRY(db, lock_db(state));
  core::TranscriptUndo taken;
  {
    auto entry = state.transcript_undo.lock();
    if (!entry) return std::unexpected(util::poisoned_lock_error());
    std::optional<core::TranscriptUndo>& undo = **entry;
    if (!undo || undo->job_id != id) return false;
    taken = std::move(*undo);
    undo.reset();
  }
  // A job whose transcript went meanwhile is left without one.
  auto restored = [&]() -> std::expected<void, std::string> {
    ZTRY(stored, db_text(search::load_transcript(*db, id)));
    if (!stored) return {};
    ZTRY(text, text_before_change(*db, id, taken));
    ZTRY(segments, search::parse_segments(text));
    // A short text goes back byte for byte, as one part.
    const std::vector<std::string> parts = segments.size() <= storage::TRANSCRIPT_PART_SEGMENTS
                                               ? std::vector<std::string>{text}
                                               : storage::split_into_parts(segments);
    return write_transcript(*db, id, parts, segments, stored->language, taken.edited_at);
  }();
  if (!restored) {
    // The entry is the only copy of the earlier text: keep it for another try.
    if (auto entry = state.transcript_undo.lock()) **entry = std::move(taken);
    return std::unexpected(restored.error());
  }
  return true;
}

}  // namespace zaltrin::commands
