#pragma once
// Search chunks and the full-text index. A transcript is cut into chunks (consecutive segments of one
// speaker, at most 2000 characters unless one segment is longer, no pause of more than 2000 ms
// inside); each chunk is one row of `chunks` with its normalised text `text_stem`, which the FTS5
// table `chunks_fts` indexes through the schema's triggers.
//
// store_transcript_with_index writes a transcript and its chunks together; the worker and an undo of the
// user's change call it on the shared connection (holding its lock), and the user's changes call
// store_transcript_change, which writes only the chunks that change. index_job rebuilds one job's chunks from
// its stored transcript; backfill_search_index is the start-up pass that calls it on its own connection.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "storage/db/database.h"
#include "storage/transcripts/segment.h"
#include "storage/transcripts/transcript.h"
#include "util/json_reader.h"

namespace zaltrin::search {

inline constexpr size_t CHUNK_MAX_CHARS = 2000;
inline constexpr int64_t CHUNK_MAX_GAP_MS = 2000;
// The version of the chunking rules that the stored chunks follow (settings key search_chunk_version).
inline constexpr std::string_view SEARCH_CHUNK_VERSION = "1";
inline constexpr std::string_view SEARCH_INDEX_EVENT = "search:index";
inline constexpr const char* SEARCH_LOG_TARGET = "search";

// True while backfill_search_index runs; read without a lock (search_status reports it).
inline std::atomic<bool> search_indexing{false};

struct Chunk {
  std::string text;  // trimmed segment texts joined with one blank
  std::optional<std::string> speaker;
  int64_t start_ms = 0;
  int64_t end_ms = 0;

  bool operator==(const Chunk&) const = default;
};

// The state of the full-text index: {"indexed":…,"total":…,"indexing":…}.
struct IndexStatus {
  int64_t indexed = 0;
  int64_t total = 0;
  bool indexing = false;

  bool operator==(const IndexStatus&) const = default;
};

util::Json index_status_to_json(const IndexStatus& status);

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

// Whether a chunk that holds a segment of `speaker` ending at `end_ms` last ends before `next` whatever
// its length: another speaker, or a pause of more than CHUNK_MAX_GAP_MS. The chunks from such a segment
// on are the same whatever comes before it.
bool ends_chunk(const std::optional<std::string>& speaker, int64_t end_ms, const storage::Segment& next);

// Cuts segments into chunks (segments with blank text are skipped entirely).
std::vector<Chunk> build_chunks(const std::vector<storage::Segment>& segments);

// A chunk's text as the full-text index sees it: the lower-case words and, when the transcript's
// language has a stemmer and stemming changes anything, a blank and the stemmed words after them.
std::string text_stem(std::string_view text, std::optional<std::string_view> language);

// A job's chunks and the text the full-text index sees of each, made from its transcript's segments
// and language before anything is written.
struct JobIndex {
  std::vector<Chunk> chunks;
  std::vector<std::string> stems;  // text_stem of each chunk
};

JobIndex build_job_index(const std::vector<storage::Segment>& segments,
                         std::optional<std::string_view> language);
JobIndex build_job_index_from_chunks(std::vector<Chunk> chunks, std::optional<std::string_view> language);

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

// Sends search:index with the status as payload.
void emit_search_index(core::AppHandle& app, const IndexStatus& status);

// The start-up back-fill, run once per process on a thread of its own: opens its own connection to
// db_path, rebuilds the whole index when the stored chunking version is not current, indexes every
// transcript that has no chunks, and reports progress with search:index after every job and once at
// the end (indexing false). A job it could not index is tried again before that end: while the database
// is busy (another writer held it past the busy timeout), and once more after any other failure, which
// is then logged ("cannot index …"). Never throws.
void backfill_search_index(core::AppHandle& app, const std::filesystem::path& db_path);

}  // namespace zaltrin::search
