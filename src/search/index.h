#pragma once
// The full-text index's writes. A transcript's chunks (search/chunks.h) are rows of `chunks`, each with
// its normalised text `text_stem`, which the FTS5 table `chunks_fts` indexes through the schema's triggers.
//
// store_transcript_with_index writes a transcript and its chunks together; the worker and an undo of the
// user's change call it on the shared connection (holding its lock), and the user's changes call
// store_transcript_change, which writes only the chunks that change. index_job rebuilds one job's chunks from
// its stored transcript; the start-up back-fill (search/index_backfill.h) calls it on its own connection.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/chunks.h"
#include "storage/db/database.h"
#include "storage/transcripts/transcript.h"

namespace zaltrin::search {

inline constexpr const char* SEARCH_LOG_TARGET = "search";

// A job's stored transcript: its segments as JSON text and its language.
struct StoredTranscript {
  std::string segments_json;
  std::optional<std::string> language;
};

// Reads the transcript of a job; none when the job has none.
[[nodiscard]] storage::DbResult<std::optional<StoredTranscript>> load_transcript(storage::Database& db,
                                                                                 std::string_view job_id);

// A job's stored transcript as its parts (storage/transcripts/transcript.h) and its language.
struct StoredParts {
  std::vector<storage::TranscriptPart> parts;
  std::optional<std::string> language;
};
[[nodiscard]] storage::DbResult<std::optional<StoredParts>> load_stored_parts(storage::Database& db,
                                                                              std::string_view job_id);

// Rebuilds the chunks of one job from its stored transcript, in one transaction, and drops the job's
// stored vectors. No transcript, or one that does not parse (logged), changes nothing and succeeds.
// The caller has exclusive use of the connection for the call.
[[nodiscard]] storage::DbResult<void> index_job(storage::Database& db, std::string_view job_id);

// Writes a job's transcript and its index in one transaction, so that no crash leaves the one without
// the other: `store` writes the transcript, then the job's chunks become `index` (made from what `store`
// writes) and its vectors are dropped. New chunks that cannot be written are handed to `index_failed`,
// for the caller to log: the transcript is stored all the same, with no chunks and no vectors, so the
// search finds nothing of the job until the next start's back-fill indexes it. An error of the
// transcript's write or of the earlier chunks' and vectors' removal is the answer, and leaves everything
// as it was. The caller has exclusive use of the connection for the call.
[[nodiscard]] storage::DbResult<void> store_transcript_with_index(
    storage::Database& db, std::string_view job_id, const JobIndex& index,
    const std::function<storage::DbResult<void>()>& store,
    const std::function<void(const storage::DbError&)>& index_failed);

// store_transcript_with_index for a change to a stored transcript: the job's chunks go from `before` (those
// of the transcript as stored) to `after`, and only the chunks that differ are written (with the text the
// full-text index sees of each); when any does, the job's vectors are dropped. Stored chunks that do not
// number as `before` are all written again.
[[nodiscard]] storage::DbResult<void> store_transcript_change(
    storage::Database& db, std::string_view job_id, const std::vector<Chunk>& before,
    const std::vector<Chunk>& after, std::optional<std::string_view> language,
    const std::function<storage::DbResult<void>()>& store,
    const std::function<void(const storage::DbError&)>& index_failed);

// Where the stored chunks hold `run`, chunks made from consecutive segments of the job's stored transcript
// that begin with a chunk: the idx of its first chunk, found by the start times (the chunks of a
// transcript in time order start in the order of their idx) and checked row by row. None when they do
// not hold it (an index made by other rules, one that a failed write left behind, a transcript out of
// time order): the caller then writes the job's chunks as a whole.
[[nodiscard]] storage::DbResult<std::optional<int64_t>> find_stored_run(storage::Database& db,
                                                                        std::string_view job_id,
                                                                        const std::vector<Chunk>& run);

// store_transcript_change for a change within a run of chunks that find_stored_run found at `first`:
// the run goes from `before` to `after`, and only the chunks that differ are written. The run holds as
// many chunks after the change as before, unless it ends the transcript.
[[nodiscard]] storage::DbResult<void> store_transcript_run_change(
    storage::Database& db, std::string_view job_id, int64_t first, const std::vector<Chunk>& before,
    const std::vector<Chunk>& after, std::optional<std::string_view> language,
    const std::function<storage::DbResult<void>()>& store,
    const std::function<void(const storage::DbError&)>& index_failed);

// The tests' seam inside store_transcript_with_index, after the transcript is written and before its
// index is (none: nothing is called).
using TranscriptStoredHook = void (*)(std::string_view job_id);
void set_transcript_stored_hook_for_test(TranscriptStoredHook hook);

}  // namespace zaltrin::search
