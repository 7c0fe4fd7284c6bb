#pragma once
// A change that the user makes to a job's stored transcript (its speakers or its text), and the one step
// of undo that all such changes share. A change reads the stored transcript (change_segments_at only the
// parts it needs) and writes only the parts of it (storage/transcripts/transcript.h) and the search chunks
// that hold a segment it changes, with the job's mark of the user's changes (jobs.edited_at), in one
// transaction under one hold of the database lock; the undo entry (AppState::transcript_undo) keeps the text
// (or the changed parts) and the mark as they were before the latest change, of whichever job. Processing the
// job again ends its undo (core::forget_transcript_undo).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "storage/transcripts/segment.h"
#include "storage/transcripts/transcript.h"

namespace zaltrin::commands {

inline constexpr const char* TRANSCRIPT_NOT_FOUND = "transcript not found";

// What a change did to the parsed segments.
enum class Edit {
  None,       // nothing to store: no write and no undo step
  Unchanged,  // stored as it is (a rename of a label that no segment carries): an undo step, no new mark
  Changed,    // stored and marked as the user's change
};

// Changes the parsed segments in place and marks those to remove in `removed` (one mark per segment, all
// clear at first); an error stops the change before anything is written or remembered.
using SegmentsChange = std::function<std::expected<Edit, std::string>(std::vector<storage::Segment>&,
                                                                      std::vector<bool>& removed)>;

// How a change answers for a job that is not there: as for a job without a transcript (the speaker
// edits), or with "job not found".
enum class UnknownJob { AsNoTranscript, NotFound };

// The answer for a job without a transcript: "job not found" when the job is not there and the command
// tells it apart (NotFound), else "transcript not found".
[[nodiscard]] std::string missing_transcript(storage::Database& db, std::string_view id, UnknownJob unknown);

// Reads the transcript (none: "transcript not found"), changes it, remembers the earlier text for the
// undo and stores the new one with its chunks, all under one hold of the database lock. A failed rebuild
// of the chunks is logged ("cannot reindex") and the change stands.
[[nodiscard]] std::expected<Edit, std::string> change_transcript(
    core::AppState& state, const std::string& id, const SegmentsChange& change,
    UnknownJob unknown = UnknownJob::AsNoTranscript);

// The segments [first, first + segments.size()) of a transcript of `total` segments, as a change of some
// of them sees them.
struct SegmentRun {
  std::vector<storage::Segment>& segments;
  size_t first = 0;
  size_t total = 0;
};

// Changes the run's segments in place and marks those to remove in `removed` (one mark per segment of the
// run); an error stops the change before anything is written or remembered.
using RunChange =
    std::function<std::expected<Edit, std::string>(SegmentRun& run, std::vector<bool>& removed)>;

// change_transcript for a change of the segments at `places` (those within the transcript) alone: it
// reads, parses and writes only the parts that hold them, and the chunks that hold them with the parts
// that tell where these chunks begin and end, and its undo entry keeps only the parts it changed. The run
// that `change` sees holds every place within the transcript. A transcript whose parts or chunks are not
// as its stored sizes and text say, and a change that makes or takes a chunk before the last, are
// written whole as change_transcript writes them.
[[nodiscard]] std::expected<Edit, std::string> change_segments_at(core::AppState& state,
                                                                  const std::string& id,
                                                                  const std::vector<uint64_t>& places,
                                                                  const RunChange& change,
                                                                  UnknownJob unknown);

// Replaces the undo entry with the job's text and mark from before a change. The caller holds the
// database lock. A poisoned entry is left as it is: the change then goes ahead without an undo.
void remember_transcript_undo(core::AppState& state, std::string_view job_id, std::string_view previous_json,
                              std::optional<int64_t> previous_edited_at);

// The same for a change of some parts of the job's transcript: the parts it changed, as they were.
void remember_part_undo(core::AppState& state, std::string_view job_id,
                        std::vector<storage::TranscriptPart> previous_parts,
                        std::optional<int64_t> previous_edited_at);

// Restores the text and the mark from before the latest change when that change was to this job: true;
// false when the entry is empty or belongs to another job. A failed write keeps the entry for another try.
[[nodiscard]] std::expected<bool, std::string> undo_last_change(core::AppState& state, const std::string& id);

}  // namespace zaltrin::commands
