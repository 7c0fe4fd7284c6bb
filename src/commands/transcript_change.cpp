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

// Writes the job's transcript text, which holds `segments`, with the mark of the user's changes, and
// rebuilds its chunks, in one transaction; a failed rebuild is logged and leaves the job without chunks
// until the next start indexes it.
std::expected<void, std::string> write_transcript(storage::Database& db, std::string_view id,
                                                  std::string_view segments_json,
                                                  const std::vector<storage::Segment>& segments,
                                                  const std::optional<std::string>& language,
                                                  std::optional<int64_t> edited_at) {
  const search::JobIndex index = search::build_job_index(segments, language);
  return db_text(search::store_transcript_with_index(
      db, id, index,
      [&]() -> storage::DbResult<void> {
        ZCHECK(storage::update_segments_json(db, id, segments_json));
        return storage::store_edited_at(db, id, edited_at);
      },
      [&](const storage::DbError& error) {
        util::logger(search::SEARCH_LOG_TARGET)
            .warn("cannot reindex {}: {}", id, storage::db_error_text(error));
      }));
}

// A new mark for a change: now, and always later than the mark before it, so that a summary made from
// the text before the change never carries the new mark.
int64_t next_mark(std::optional<int64_t> before) {
  const int64_t now = util::now_ms();
  return before && *before >= now ? *before + 1 : now;
}

// The answer for a job without a transcript: "job not found" when the job is not there and the command
// tells it apart.
std::string missing_transcript(storage::Database& db, std::string_view id, UnknownJob unknown) {
  if (unknown == UnknownJob::NotFound) {
    auto job = worker::load_job_by_id(db, id);
    if (!job) return storage::db_error_text(job.error());
    if (!*job) return JOB_NOT_FOUND;
  }
  return TRANSCRIPT_NOT_FOUND;
}

}  // namespace

std::expected<Edit, std::string> change_transcript(core::AppState& state, const std::string& id,
                                                   const SegmentsChange& change, UnknownJob unknown) {
  ZTRY(db, lock_db(state));
  ZTRY(stored, db_text(search::load_transcript(*db, id)));
  if (!stored) return std::unexpected(missing_transcript(*db, id, unknown));
  ZTRY(segments, search::parse_segments(stored->segments_json));
  ZTRY(edit, change(segments));
  if (edit == Edit::None) return edit;
  ZTRY(edited_at, db_text(storage::load_edited_at(*db, id)));
  remember_speaker_undo(state, id, stored->segments_json, edited_at);
  const std::optional<int64_t> mark = edit == Edit::Changed ? next_mark(edited_at) : edited_at;
  ZCHECK(write_transcript(*db, id, storage::segments_to_text(segments), segments, stored->language, mark));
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
    return write_transcript(*db, id, taken.segments_json, segments, stored->language, taken.edited_at);
  }();
  if (!restored) {
    // The entry is the only copy of the earlier text: keep it for another try.
    if (auto entry = state.speaker_undo.lock()) **entry = std::move(taken);
    return std::unexpected(restored.error());
  }
  return true;
}

}  // namespace zaltrin::commands
