/*
 * Reads one job with its transcript, or the partial text of a running recognition, and answers it
 * as JSON.
 */
#include "commands/job_detail.h"

#include "commands/call.h"
#include "commands/db_access.h"
#include "search/segments_reader.h"
#include "storage/transcripts/transcript.h"
#include "summarize/summary.h"
#include "worker/queue/job_state.h"
#include "worker/stages/live_transcript.h"

namespace zaltrin::commands {

CommandResult job_detail(core::AppState& state, const std::string& id) {
  storage::Job job;
  std::vector<storage::Segment> segments;
  bool summary_before_edit = false;
  {
    // One hold of the lock covers all three reads, so they belong together. It ends with this
    // block, before the JSON is built, which is why the results are moved to variables outside.
    ZTRY(db, lock_db(state));
    ZTRY(found, db_text(worker::load_job_by_id(*db, id)));
    if (!found) return std::unexpected(JOB_DETAIL_NOT_FOUND);
    ZTRY(stored, db_text(storage::load_segments_json(*db, id)));
    ZTRY(before_edit, db_text(summarize::summary_before_edit(*db, id)));
    job = std::move(*found);
    summary_before_edit = before_edit;
    if (stored) {
      // A transcript that does not parse shows as none.
      if (auto parsed = search::parse_segments(*stored)) segments = std::move(*parsed);
    }
  }
  util::Json detail = util::Json::object();
  detail["job"] = storage::job_to_json(job);
  detail["segments"] = storage::segments_to_json(segments);
  detail["summaryBeforeEdit"] = summary_before_edit;
  return detail;
}

CommandResult partial_transcript(core::AppState& state, const std::string& id) {
  // The lock stays held until the partial text has been read and converted in the return
  // expression.
  ZTRY(db, lock_db(state));
  return db_text(worker::partial_transcript_json(*db, id));
}

}  // namespace zaltrin::commands
