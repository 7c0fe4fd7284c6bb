#pragma once
// The vector indexer keeps chunk_vectors in step with the search chunks: every job that has chunks but
// no vector of the current model gets its chunk texts cut into sentence windows of at most 420
// characters, embedded as passages in one embed call and stored as one row per window, one transaction
// per job, followed by the event embeddings:changed. A job whose chunks were rebuilt while it was embedded
// stores nothing and is taken again by the next pass.
//
// Passes run on the embeddings loop (every 10 s while semantic indexing is on) and on re-index threads
// (forced); embeddings_indexing lets one pass run at a time. A pass uses its own connection.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "embeddings/engine.h"

namespace zaltrin::embeddings {

inline constexpr size_t WINDOW_MAX_CHARS = 420;
inline constexpr std::chrono::milliseconds EMBEDDINGS_LOOP_INTERVAL{10000};
inline constexpr std::string_view EMBEDDINGS_CHANGED_EVENT = "embeddings:changed";

// True while a pass runs. Taken by exchange(true) by the loop or the reindex command; whoever finds it
// set starts no pass; the thread that ran the pass clears it.
inline std::atomic<bool> embeddings_indexing{false};

// What a pass needs from the application.
struct IndexerContext {
  EmbeddingPlaces places;
  std::function<void()> announce_changed;  // sends embeddings:changed; failures are its own business
  EmbeddingEngine* engine = nullptr;       // none: the process-wide engine
  std::function<void(std::string_view job_id)> job_embedded;  // tests: between a job's embed and its store
};

// The sentence windows of one chunk text, untrimmed: sentences end after ".", "!", "?", a line feed or
// "…"; sentences are packed into windows of at most 420 characters, each followed by one blank; a
// longer sentence is cut into pieces of 420 characters. Blank windows at the end are dropped.
std::vector<std::string> cut_windows(std::string_view text);

// One pass. Unless forced, a stored semantic_index other than "1" ends it at once. Missing model files
// end it with success; a failure ends it with the error text (jobs stored before keep their rows).
[[nodiscard]] std::expected<void, std::string> index_embeddings(const IndexerContext& context,
                                                                const std::filesystem::path& db_path,
                                                                bool force);

// One tick of the loop: takes embeddings_indexing, runs an unforced pass, releases the flag, and on an
// error logs "indexing failed: {}" and announces a change. Does nothing while another pass runs.
void embeddings_loop_pass(const IndexerContext& context, const std::filesystem::path& db_path);

// The loop thread's body: a pass after every interval, for the life of the process.
[[noreturn]] void embeddings_loop(IndexerContext context, std::filesystem::path db_path,
                                  std::chrono::milliseconds interval = EMBEDDINGS_LOOP_INTERVAL);

// The re-index thread's body (the caller holds embeddings_indexing and has deleted the model's rows):
// one forced pass, then the flag is released, a failure logged as "reindex failed: {}", and a change
// announced in every case.
void reindex_embeddings_task(const IndexerContext& context, const std::filesystem::path& db_path);

}  // namespace zaltrin::embeddings
