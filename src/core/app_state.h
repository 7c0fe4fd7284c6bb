#pragma once
// The state that commands, callbacks and background threads share for the whole run.
//
// Lock order: whoever holds both takes `db` before `run_list`, and `db` before `transcript_undo`.
// The worker takes `engine_lock` while it holds no other lock; while it holds `engine_lock` the job
// pipeline takes `db` only for short sections. Events are sent only after `db` has been released.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/executors.h"
#include "storage/db/database.h"
#include "storage/transcripts/transcript.h"
#include "util/guarded.h"

namespace zaltrin::core {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The job's transcript as it stood before the latest change to a transcript, of its text or its speakers.
struct TranscriptUndo {
  std::string job_id;
  std::string segments_json;         // the transcript before the change
  std::optional<int64_t> edited_at;  // the job's mark of the user's changes before it
  // When not empty: only these parts of the transcript (storage/transcripts/transcript.h) changed, and this
  // is what they held before the change (segments_json then stays empty).
  std::vector<storage::TranscriptPart> parts;
};

struct AppState {
  explicit AppState(storage::Database connection) : db(std::move(connection)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Label of the recognition backend in use ("CPU", "Vulkan", ...).
  util::Guarded<std::optional<std::string>> current_backend;
  // The explicit list of job ids to run; none runs the whole queue, oldest first.
  util::Guarded<std::optional<std::vector<std::string>>> run_list;
  // The one connection shared by commands, the worker and the short background passes.
  util::Guarded<storage::Database> db;
  // Cancel flags of running downloads, by download key.
  util::Guarded<std::map<std::string, CancelFlag>> downloads;
  // The one step of undo for the user's changes to transcripts, speakers and text alike.
  util::Guarded<std::optional<TranscriptUndo>> transcript_undo;
  // Cancel flags of summaries requested by hand, by job id.
  util::Guarded<std::map<std::string, CancelFlag>> pending_summaries;
  // Summaries started by hand that wait for the engine or run; the worker starts no job meanwhile.
  std::atomic<uint32_t> active_summaries{0};
  // Held by whoever runs the heavy engine programs: the worker for a job, a summary started by hand.
  util::GuardedLock engine_lock;
  std::atomic<bool> queue_running{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> copy_cancel{false};
  // The threads the front end's commands run on. Last, so that it is taken down first: what it still
  // runs reaches the fields above.
  Executors executors;
};

// Forgets the undo entry when it belongs to the job: a new transcript of the job (processing it again)
// ends the undo of the changes to the one before. The caller holds `db`. A poisoned entry is left as it is.
inline void forget_transcript_undo(AppState& state, std::string_view job_id) {
  auto entry = state.transcript_undo.lock();
  if (entry && **entry && (**entry)->job_id == job_id) (**entry).reset();
}

}  // namespace zaltrin::core
