#include "search/index.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "search/segments_reader.h"
#include "util/log.h"
#include "util/try.h"

namespace zaltrin::search {
namespace {

using storage::Database;
using storage::DbError;
using storage::DbResult;

constexpr std::string_view kSelectLanguage = "SELECT language FROM transcripts WHERE job_id = ?1";
constexpr std::string_view kDeleteChunks = "DELETE FROM chunks WHERE job_id = ?1";
constexpr std::string_view kDeleteVectors = "DELETE FROM chunk_vectors WHERE job_id = ?1";
constexpr std::string_view kCountChunks = "SELECT COUNT(*) FROM chunks WHERE job_id = ?1";
// The job's chunks from ?2 on and those whose idx the JSON array ?3 lists.
constexpr std::string_view kDeleteChangedChunks =
    "DELETE FROM chunks WHERE job_id = ?1 AND (idx >= ?2 OR idx IN (SELECT value FROM json_each(?3)))";
// The job's chunks whose idx the JSON array ?2 lists, and those from ?2 on (each by its own statement,
// which finds them by the index of idx).
constexpr std::string_view kDeleteListedChunks =
    "DELETE FROM chunks WHERE job_id = ?1 AND idx IN (SELECT value FROM json_each(?2))";
constexpr std::string_view kDeleteChunksFrom = "DELETE FROM chunks WHERE job_id = ?1 AND idx >= ?2";
constexpr std::string_view kInsertChunk =
    "INSERT INTO chunks (id, job_id, idx, start_ms, end_ms, speaker, text, text_stem)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
spdlog::logger& log() {
  return util::logger(SEARCH_LOG_TARGET);
}

// Binds a text that outlives the statement's next step without copying it.
void bind_static_text(storage::Statement& stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt.handle(), index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// Chunks inserted by one statement at most (8 parameters each, within SQLite's default limit). The
// full-text table's trigger runs inside each statement's own savepoint, whose end flushes the FTS5
// table's pending terms into a new segment: a statement per chunk would leave a segment per chunk to
// merge, a statement per block leaves one per block.
constexpr size_t kInsertRows = 512;

// kInsertChunk with `rows` rows of values.
std::string insert_chunks_sql(size_t rows) {
  std::string sql(kInsertChunk);
  for (size_t row = 1; row < rows; ++row) {
    const size_t p = row * 8;
    fmt::format_to(std::back_inserter(sql), ", (?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{})", p + 1, p + 2, p + 3,
                   p + 4, p + 5, p + 6, p + 7, p + 8);
  }
  return sql;
}

// Inserts chunks [first, first + count) of the list by one statement, each as the job's chunk of its
// place in the list, or of the place that `idxs` gives it.
DbResult<void> insert_block(storage::Statement& insert, std::string_view job_id,
                            const std::vector<Chunk>& chunks, const std::vector<std::string>& stems,
                            const std::vector<size_t>& idxs, size_t first, size_t count) {
  std::vector<std::string> ids(count);  // alive until the statement has run
  for (size_t row = 0; row < count; ++row) {
    const size_t place = first + row;
    const size_t idx = idxs.empty() ? place : idxs[place];
    const Chunk& chunk = chunks[place];
    const int p = static_cast<int>(row * 8);
    fmt::format_to(std::back_inserter(ids[row]), "{}:{}", job_id, idx);
    bind_static_text(insert, p + 1, ids[row]);
    bind_static_text(insert, p + 2, job_id);
    insert.bind(p + 3, static_cast<int64_t>(idx));
    insert.bind(p + 4, chunk.start_ms);
    insert.bind(p + 5, chunk.end_ms);
    if (chunk.speaker) {
      bind_static_text(insert, p + 6, *chunk.speaker);
    } else {
      insert.bind(p + 6, nullptr);
    }
    bind_static_text(insert, p + 7, chunk.text);
    bind_static_text(insert, p + 8, stems[place]);
  }
  auto done = insert.run();
  insert.reset();
  return done;
}

// Inserts chunks as the job's chunks of their places in the list (or of those `idxs` gives), a block at a
// time: the statement of a full block is prepared once and reused, the shorter last block has its own.
DbResult<void> insert_chunks(Database& db, std::string_view job_id, const std::vector<Chunk>& chunks,
                             const std::vector<std::string>& stems, const std::vector<size_t>& idxs = {}) {
  std::optional<storage::Statement> full_block;
  for (size_t first = 0; first < chunks.size(); first += kInsertRows) {
    const size_t count = std::min(kInsertRows, chunks.size() - first);
    if (count < kInsertRows) {
      ZTRY(last_block, db.prepare(insert_chunks_sql(count)));
      return insert_block(last_block, job_id, chunks, stems, idxs, first, count);
    }
    if (!full_block) {
      ZTRY(prepared, db.prepare(insert_chunks_sql(kInsertRows)));
      full_block = std::move(prepared);
    }
    ZCHECK(insert_block(*full_block, job_id, chunks, stems, idxs, first, count));
  }
  return {};
}

// Removes a job's chunks and its vectors, inside the caller's transaction.
DbResult<void> remove_job_index(Database& db, std::string_view job_id) {
  ZCHECK(execute_with_text(db, kDeleteChunks, job_id));
  ZCHECK(execute_with_text(db, kDeleteVectors, job_id));
  return {};
}

// Replaces a job's chunks by the index and drops its vectors, inside the caller's transaction.
DbResult<void> write_job_index(Database& db, std::string_view job_id, const JobIndex& index) {
  ZCHECK(remove_job_index(db, job_id));
  return insert_chunks(db, job_id, index.chunks, index.stems);
}

std::atomic<TranscriptStoredHook> transcript_stored_hook{nullptr};

}  // namespace

DbResult<std::optional<StoredParts>> load_stored_parts(Database& db, std::string_view job_id) {
  ZTRY(stmt, db.prepare(kSelectLanguage));
  stmt.bind(1, job_id);
  ZTRY(row, stmt.step());
  if (!row) return std::optional<StoredParts>{};
  std::optional<std::string> language = stmt.get_opt_text(0);
  ZTRY(parts, storage::load_transcript_parts(db, job_id));
  if (!parts) return std::optional<StoredParts>{};
  return std::optional<StoredParts>(StoredParts{std::move(*parts), std::move(language)});
}

DbResult<std::optional<StoredTranscript>> load_transcript(Database& db, std::string_view job_id) {
  ZTRY(stored, load_stored_parts(db, job_id));
  if (!stored) return std::optional<StoredTranscript>{};
  return std::optional<StoredTranscript>(
      StoredTranscript{storage::join_transcript_parts(stored->parts), std::move(stored->language)});
}

DbResult<void> index_job(Database& db, std::string_view job_id) {
  auto transcript = load_transcript(db, job_id);
  if (!transcript) return std::unexpected(transcript.error());
  if (!*transcript) return {};

  auto segments = parse_segments((*transcript)->segments_json);
  if (!segments) {
    log().warn("cannot parse transcript of {}: {}", job_id, segments.error());
    return {};
  }

  // Everything is computed before the transaction, so that it holds the write lock only for the writes.
  const JobIndex index = build_job_index(*segments, (*transcript)->language);
  ZTRY(transaction, storage::Transaction::begin_writing(db));
  ZCHECK(write_job_index(db, job_id, index));
  return transaction.commit();
}

namespace {

// Runs `store`, then `write_index` under a savepoint of its own, in one transaction; see
// store_transcript_with_index for what a failing index write leaves.
DbResult<void> store_with_index(Database& db, std::string_view job_id,
                                const std::function<DbResult<void>()>& store,
                                const std::function<DbResult<void>()>& write_index,
                                const std::function<void(const DbError&)>& index_failed) {
  ZTRY(transaction, storage::Transaction::begin_writing(db));
  ZCHECK(store());
  if (const TranscriptStoredHook hook = transcript_stored_hook.load()) hook(job_id);
  ZCHECK(db.exec("SAVEPOINT job_index"));
  if (auto written = write_index(); !written) {
    // Some failures (a full disk, an I/O error) make SQLite give up the whole transaction.
    if (!db.exec("ROLLBACK TO job_index") || sqlite3_get_autocommit(db.handle()) != 0)
      return std::unexpected(written.error());
    // The earlier chunks and vectors tell the earlier text: they never stay beside the new transcript.
    ZCHECK(remove_job_index(db, job_id));
    index_failed(written.error());
  }
  return transaction.commit();
}

// The chunks stored for the job.
DbResult<int64_t> stored_chunk_count(Database& db, std::string_view job_id) {
  ZTRY(stmt, db.prepare(kCountChunks));
  stmt.bind(1, job_id);
  ZCHECK(stmt.step());
  return stmt.get_int64(0);
}

// Brings the job's chunks from `before` to `after`, writing only those that differ; inside the caller's
// transaction. The differing chunks are removed by one statement and written again by blocks of rows, so
// that the full-text index takes them in a few segments (see kInsertRows). Stored chunks that do not
// number as `before` are all written again.
DbResult<void> update_job_index(Database& db, std::string_view job_id, const std::vector<Chunk>& before,
                                const std::vector<Chunk>& after, std::optional<std::string_view> language) {
  ZTRY(stored, stored_chunk_count(db, job_id));
  if (static_cast<size_t>(stored) != before.size()) {
    const JobIndex whole = build_job_index_from_chunks(after, language);
    return write_job_index(db, job_id, whole);
  }
  const size_t common = std::min(before.size(), after.size());
  std::vector<size_t> idxs;
  util::Json changed = util::Json::array();
  for (size_t idx = 0; idx < after.size(); ++idx) {
    if (idx < common && before[idx] == after[idx]) continue;
    idxs.push_back(idx);
    if (idx < common) changed.push_back(idx);
  }
  if (idxs.empty() && before.size() == after.size()) return {};
  ZCHECK(db.execute(kDeleteChangedChunks, job_id, static_cast<int64_t>(common), changed.dump()));
  std::vector<Chunk> rows;
  rows.reserve(idxs.size());
  for (const size_t idx : idxs) rows.push_back(after[idx]);
  const JobIndex written = build_job_index_from_chunks(std::move(rows), language);
  ZCHECK(insert_chunks(db, job_id, written.chunks, written.stems, idxs));
  // The vectors of a job are made for all of its chunks at once (embeddings/vector_indexer.h).
  ZCHECK(execute_with_text(db, kDeleteVectors, job_id));
  return {};
}

// The stored chunks of the job from idx `first` on, at most `count` of them, in order.
DbResult<std::vector<Chunk>> stored_chunks_from(Database& db, std::string_view job_id, int64_t first,
                                                size_t count) {
  ZTRY(stmt, db.prepare("SELECT start_ms, end_ms, speaker, text FROM chunks"
                        " WHERE job_id = ?1 AND idx >= ?2 ORDER BY idx LIMIT ?3"));
  stmt.bind_all(job_id, first, static_cast<int64_t>(count));
  std::vector<Chunk> chunks;
  while (true) {
    ZTRY(row, stmt.step());
    if (!row) break;
    chunks.push_back({stmt.get_text(3), stmt.get_opt_text(2), stmt.get_int64(0), stmt.get_int64(1)});
  }
  return chunks;
}

// The first idx of the job's chunks whose start is not before `start_ms`, by halving: the chunks of a
// transcript in time order start in the order of their idx.
DbResult<int64_t> first_chunk_from(Database& db, std::string_view job_id, int64_t start_ms) {
  ZTRY(last, db.prepare("SELECT MAX(idx) FROM chunks WHERE job_id = ?1"));
  last.bind(1, job_id);
  ZCHECK(last.step());
  if (last.is_null(0)) return 0;
  ZTRY(start, db.prepare("SELECT start_ms FROM chunks WHERE job_id = ?1 AND idx = ?2"));
  int64_t low = 0;
  int64_t high = last.get_int64(0) + 1;
  while (low < high) {
    const int64_t middle = low + (high - low) / 2;
    start.bind_all(job_id, middle);
    ZTRY(row, start.step());
    const bool before = row && start.get_int64(0) < start_ms;
    start.reset();
    if (before) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// Writes the chunks of `after` that differ from those of `before` as the job's chunks from idx `first`
// on, and removes those of `before` beyond `after`, inside the caller's transaction; when any chunk
// changes, the job's vectors are dropped.
DbResult<void> update_chunk_run(Database& db, std::string_view job_id, int64_t first,
                                const std::vector<Chunk>& before, const std::vector<Chunk>& after,
                                std::optional<std::string_view> language) {
  std::vector<size_t> idxs;
  std::vector<Chunk> rows;
  util::Json changed = util::Json::array();
  for (size_t i = 0; i < after.size(); ++i) {
    if (i < before.size() && before[i] == after[i]) continue;
    idxs.push_back(static_cast<size_t>(first) + i);
    changed.push_back(first + static_cast<int64_t>(i));
    rows.push_back(after[i]);
  }
  if (idxs.empty() && after.size() == before.size()) return {};
  ZCHECK(db.execute(kDeleteListedChunks, job_id, changed.dump()));
  // A run at the end of the transcript may end with fewer chunks than it had.
  if (after.size() < before.size())
    ZCHECK(db.execute(kDeleteChunksFrom, job_id, first + static_cast<int64_t>(after.size())));
  const JobIndex written = build_job_index_from_chunks(std::move(rows), language);
  ZCHECK(insert_chunks(db, job_id, written.chunks, written.stems, idxs));
  ZCHECK(execute_with_text(db, kDeleteVectors, job_id));
  return {};
}

}  // namespace

DbResult<std::optional<int64_t>> find_stored_run(Database& db, std::string_view job_id,
                                                 const std::vector<Chunk>& run) {
  if (run.empty()) return std::optional<int64_t>{};
  ZTRY(idx, first_chunk_from(db, job_id, run.front().start_ms));
  // Chunks that start together (segments of no length) are told apart by what they hold.
  for (int tries = 0; tries < 8; ++tries, ++idx) {
    ZTRY(stored, stored_chunks_from(db, job_id, idx, run.size()));
    if (stored.empty() || stored.front().start_ms != run.front().start_ms) break;
    if (stored == run) return std::optional<int64_t>(idx);
  }
  return std::optional<int64_t>{};
}

DbResult<void> store_transcript_run_change(Database& db, std::string_view job_id, int64_t first,
                                           const std::vector<Chunk>& before, const std::vector<Chunk>& after,
                                           std::optional<std::string_view> language,
                                           const std::function<DbResult<void>()>& store,
                                           const std::function<void(const DbError&)>& index_failed) {
  return store_with_index(
      db, job_id, store, [&] { return update_chunk_run(db, job_id, first, before, after, language); },
      index_failed);
}

DbResult<void> store_transcript_with_index(Database& db, std::string_view job_id, const JobIndex& index,
                                           const std::function<DbResult<void>()>& store,
                                           const std::function<void(const DbError&)>& index_failed) {
  return store_with_index(
      db, job_id, store, [&] { return write_job_index(db, job_id, index); }, index_failed);
}

DbResult<void> store_transcript_change(Database& db, std::string_view job_id,
                                       const std::vector<Chunk>& before, const std::vector<Chunk>& after,
                                       std::optional<std::string_view> language,
                                       const std::function<DbResult<void>()>& store,
                                       const std::function<void(const DbError&)>& index_failed) {
  return store_with_index(
      db, job_id, store, [&] { return update_job_index(db, job_id, before, after, language); }, index_failed);
}

void set_transcript_stored_hook_for_test(TranscriptStoredHook hook) {
  transcript_stored_hook = hook;
}

}  // namespace zaltrin::search
