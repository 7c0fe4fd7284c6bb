#pragma once
// Search by meaning: a query vector against the stored window vectors of the chunks (chunk_vectors).
// Each chunk scores as its best window (the dot product, one f32 running sum in index order); a search
// keeps the chunks within 0.01 of its best chunk, and only when that best reaches 0.83. The archive
// search answers with the word search's SearchResults (same filter, caps and index counts); the in-job
// search with at most 10 SemanticJobHit items.
//
// The archive search answers what its statement (semantic_statement) gives, without reading every
// vector row: the model's vectors are held in memory (VectorCache, kept true by the table's stamps)
// and every window of the recordings that pass the filter's job conditions is scored there, on up to
// 8 threads, bit for bit as window_score; with a speaker, only the chunks of that speaker (read from
// the index of chunks by speaker) take part. The chunks that could reach the band are then taken best
// first, a band's width at a time, each batch confirmed by one statement (the filter, the chunk's row,
// readable columns) until the walk falls below the band of the first one confirmed. Everything runs in
// one read transaction. Nothing here writes.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/archive_search.h"
#include "storage/db/database.h"
#include "util/json_reader.h"

namespace zaltrin::search {

// 0.83f and 0.01f; every comparison is made in f32.
inline constexpr float RELEVANCE_FLOOR = 0.83f;
inline constexpr float RELEVANCE_BAND = 0.01f;
inline constexpr size_t SEMANTIC_SNIPPET_CHARS = 300;
inline constexpr size_t IN_JOB_SEMANTIC_LIMIT = 10;

// The archive statement: windows of model ?1 joined to their chunk, job and transcript, with the filter
// conditions ?2 to ?8 of the word search.
const std::string& semantic_statement();

// The window score: sum of query[i] * window[i] in f32, i ascending, from 0.
float window_score(std::span<const float> query, std::span<const float> window);

// A stored vector: its bytes, rounded down to whole floats, read as little-endian f32. Empty for fewer
// than 4 bytes.
std::vector<float> decode_vector(std::span<const uint8_t> bytes);

// The first 300 characters of the text, with "…" appended when it is longer.
std::string semantic_snippet(std::string_view text);

// One hit of the in-job search; JSON keys startMs, endMs, text, score (the shortest decimal that reads
// back as the same f32; null when not finite).
struct SemanticJobHit {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::string text;
  float score = 0;
};

util::Json semantic_job_hit_to_json(const SemanticJobHit& hit);
util::Json semantic_job_hits_to_json(const std::vector<SemanticJobHit>& hits);

// The archive search with the query vector given; the caller holds the connection. A database error of
// the counts, of reading the vectors, or of preparing or starting a statement ends it; unreadable rows
// are logged and skipped. The first search of a model reads all its vectors (1.5 GB for a million
// windows of 384 floats); later ones read again only the recordings whose vectors changed.
[[nodiscard]] storage::DbResult<SearchResults> semantic_search(storage::Database& db,
                                                               std::string_view model_id,
                                                               std::span<const float> query,
                                                               const SearchFilter& filter);

// Reads the model's vectors into memory on connections of their own (up to 4 at once), so that the next
// semantic_search of that database holds its connection only for what changed since. Errors are left
// for that search.
void preload_vectors(const std::filesystem::path& db_file, std::string_view model_id, size_t dims);
// Lets go of the vectors held in memory (the model was deleted: no search will come to drop them).
void release_vectors();
// The windows held in memory.
size_t vectors_in_memory();

// The search inside one job's chunks (its status plays no part): the 10 best within the band.
[[nodiscard]] storage::DbResult<std::vector<SemanticJobHit>> semantic_search_in_job(
    storage::Database& db, std::string_view job_id, std::string_view model_id, std::span<const float> query);

}  // namespace zaltrin::search
