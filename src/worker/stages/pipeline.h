#pragma once
// The job pipeline: decode, recognise, diarize, store and index one job, then its summary and exports.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/transcripts/segment.h"
#include "worker/queue/worker_loop.h"

namespace zaltrin::worker {

// The free-space query of the temporary folder; tests replace it (null restores the real one).
using FreeSpaceQuery = std::optional<uint64_t> (*)(const std::filesystem::path&);
void set_free_space_query_for_test(FreeSpaceQuery query);

// The language stored with a transcript when the recogniser reported none.
inline constexpr std::string_view DEFAULT_TRANSCRIPT_LANGUAGE = "ru";

// Takes a running job to its outcome. Runs on the worker thread while it holds engine_lock; takes db
// only for short sections.
[[nodiscard]] JobOutcome process_job(core::AppHandle& app, core::AppState& state, storage::Job& job);

// Stores (or replaces) the job's transcript, in parts (storage/transcripts/transcript.h), marked as its
// current run's (CurrentRunTranscript); a re-run keeps the first created_at. The job's mark of the user's
// changes (jobs.edited_at) is cleared: the text is as recognised again. The job's partial text goes.
[[nodiscard]] storage::DbResult<void> save_transcript(storage::Database& db, std::string_view job_id,
                                                      std::string_view language,
                                                      const std::vector<storage::Segment>& segments);

}  // namespace zaltrin::worker
