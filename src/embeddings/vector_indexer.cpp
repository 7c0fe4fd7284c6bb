/*
 * Turns the chunk texts of jobs that lack vectors of the current model into embeddings and stores
 * them. index_embeddings calls run_pass, which takes one job after another through reading and
 * cutting its chunks, embedding the windows and store_job. No transaction spans the embedding, so
 * store_job reads the chunks again and compares them before it commits. The loop and the re-index
 * thread both come in through index_embeddings, and the embeddings_indexing flag, set before a
 * pass and cleared after it, keeps them apart.
 */
#include "embeddings/vector_indexer.h"

#include <cstring>
#include <exception>
#include <thread>

#include "storage/db/database.h"
#include "util/log.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::embeddings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SELECT_SEMANTIC_INDEX = "SELECT value FROM settings WHERE key = 'semantic_index'";
// One vector of the model is enough to leave a job out, so a job stored in part would not be taken
// up again; store_job therefore writes all rows of a job in one transaction.
constexpr std::string_view SELECT_JOBS =
    "SELECT c.job_id FROM chunks c\n"
    "             WHERE NOT EXISTS (\n"
    "                 SELECT 1 FROM chunk_vectors v\n"
    "                 WHERE v.job_id = c.job_id AND v.model = ?1\n"
    "             )\n"
    "             GROUP BY c.job_id";
constexpr std::string_view SELECT_CHUNKS = "SELECT idx, text FROM chunks WHERE job_id = ?1 ORDER BY idx";
constexpr std::string_view INSERT_VECTOR =
    "INSERT OR REPLACE INTO chunk_vectors\n"
    "                 (job_id, chunk_idx, window_idx, model, dims, vector)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

spdlog::logger& log() {
  return util::logger(EMBEDDINGS_LOG_TARGET);
}

bool is_blank(std::string_view text) {
  return util::trim_unicode(text).empty();
}

bool ends_sentence(char32_t c) {
  return c == '.' || c == '!' || c == '?' || c == '\n' || c == 0x2026;
}

// The text's characters as byte ranges; an ill-formed sequence counts as one character.
template <class Visit>
void for_each_char(std::string_view text, Visit visit) {
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const char32_t c = util::next_char(text, at);
    visit(text.substr(start, at - start), c);
  }
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> sentences;
  std::string current;
  for_each_char(text, [&](std::string_view character, char32_t c) {
    current.append(character);
    // The end mark stays with its sentence, and each mark closes one: "Hi?! Yes" gives "Hi?", "!"
    // and " Yes".
    if (ends_sentence(c)) sentences.push_back(std::exchange(current, {}));
  });
  if (!is_blank(current)) sentences.push_back(std::move(current));
  return sentences;
}

size_t characters_in(std::string_view text) {
  size_t count = 0;
  for_each_char(text, [&](std::string_view, char32_t) { ++count; });
  return count;
}

// Parallel lists: entry i of each describes one window. The comparison covers positions as well as
// texts, so store_job also notices chunks that were only renumbered.
struct JobWindows {
  std::vector<int64_t> chunk_idx;
  std::vector<int64_t> window_idx;
  std::vector<std::string> texts;

  bool operator==(const JobWindows&) const = default;
};

std::expected<std::vector<std::string>, std::string> select_jobs(storage::Database& db,
                                                                 std::string_view model) {
  auto stmt = db.prepare(SELECT_JOBS);
  if (!stmt) return std::unexpected(storage::db_error_text(stmt.error()));
  stmt->bind(1, model);
  std::vector<std::string> jobs;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (stmt->column_type(0) == SQLITE_TEXT) jobs.push_back(stmt->get_text(0));
  }
  return jobs;
}

std::expected<JobWindows, std::string> job_windows(storage::Database& db, std::string_view job_id) {
  auto stmt = db.prepare(SELECT_CHUNKS);
  if (!stmt) return std::unexpected(storage::db_error_text(stmt.error()));
  stmt->bind(1, job_id);
  JobWindows windows;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (stmt->column_type(0) != SQLITE_INTEGER || stmt->column_type(1) != SQLITE_TEXT) continue;
    const int64_t chunk_idx = stmt->get_int64(0);
    std::vector<std::string> texts = cut_windows(stmt->get_text(1));
    for (size_t i = 0; i < texts.size(); ++i) {
      windows.chunk_idx.push_back(chunk_idx);
      windows.window_idx.push_back(static_cast<int64_t>(i));
      windows.texts.push_back(std::move(texts[i]));
    }
  }
  return windows;
}

// Little-endian IEEE 754 32-bit floats.
std::vector<uint8_t> vector_blob(const Embedding& vector) {
  std::vector<uint8_t> blob(vector.size() * 4);
  for (size_t i = 0; i < vector.size(); ++i) {
    // Shifting the bit pattern puts the low byte first whatever the byte order of the machine: 1.0
    // is 0x3F800000 and is stored as 00 00 80 3F.
    uint32_t bits = 0;
    std::memcpy(&bits, &vector[i], 4);
    for (int b = 0; b < 4; ++b) blob[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return blob;
}

// Stores the job's vectors, made from `windows`: true. False, with nothing stored, when the job's chunks
// were rebuilt (or removed) since they were read: the vectors would tell the earlier text.
std::expected<bool, std::string> store_job(storage::Database& db, std::string_view job_id,
                                           std::string_view model, const JobWindows& windows,
                                           const std::vector<Embedding>& vectors) {
  auto fail = [](const storage::DbError& error) { return std::unexpected(storage::db_error_text(error)); };
  auto transaction = storage::Transaction::begin(db);
  if (!transaction) return fail(transaction.error());
  auto insert = db.prepare(INSERT_VECTOR);
  if (!insert) return fail(insert.error());
  // vectors must hold one entry per window, in the same order, as i indexes both.
  for (size_t i = 0; i < vectors.size(); ++i) {
    insert->bind(1, job_id);
    insert->bind(2, windows.chunk_idx[i]);
    insert->bind(3, windows.window_idx[i]);
    insert->bind(4, model);
    insert->bind(5, static_cast<int64_t>(vectors[i].size()));
    insert->bind_blob(6, vector_blob(vectors[i]));
    auto done = insert->run();
    insert->reset();
    if (!done) return fail(done.error());
  }
  // Read after the writes, which hold the write lock: no rebuild comes between this read and the commit.
  ZTRY(now, job_windows(db, job_id));
  // A job whose chunks are gone yields empty windows here, which differ too, since run_pass hands
  // over only jobs with at least one window.
  if (now != windows) return false;
  if (auto done = transaction->commit(); !done) return fail(done.error());
  return true;
}

// A stored value other than exactly "1" turns indexing off; no value (or none readable) leaves it on.
bool semantic_index_on(storage::Database& db) {
  auto stmt = db.prepare(SELECT_SEMANTIC_INDEX);
  if (!stmt) return true;
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) != SQLITE_TEXT) return true;
  return stmt->get_text(0) == "1";
}

// An exception from the callback is logged and goes no further, so a failed send does not keep
// run_pass from its remaining jobs.
void announce(const IndexerContext& context) {
  if (!context.announce_changed) return;
  try {
    context.announce_changed();
  } catch (const std::exception& error) {
    log().debug("cannot send {}: {}", EMBEDDINGS_CHANGED_EVENT, error.what());
  }
}

std::expected<void, std::string> run_pass(const IndexerContext& context, const fs::path& db_path,
                                          bool force) {
  auto db = storage::open_db(db_path);
  if (!db) return std::unexpected(storage::db_error_text(db.error()));
  if (!force && !semantic_index_on(*db)) return {};
  // Read once, so that selecting, embedding and storing use the same model for the whole pass,
  // even if another is chosen meanwhile.
  const std::string model = embedding_model_id(*db);
  if (!embeddings_installed(context.places.data_dir, model)) return {};

  ZTRY(jobs, select_jobs(*db, model));
  EmbeddingEngine& engine = context.engine ? *context.engine : embed_cache();
  for (const std::string& job_id : jobs) {
    ZTRY(windows, job_windows(*db, job_id));
    if (windows.texts.empty()) continue;  // stays without vectors, selected again next time
    ZTRY(vectors, engine.embed(context.places, model, windows.texts, true));
    if (context.job_embedded) context.job_embedded(job_id);
    // A job rebuilt meanwhile stays without vectors and is taken again by the next pass.
    ZTRY(stored, store_job(*db, job_id, model, windows, vectors));
    if (stored) announce(context);
  }
  return {};
}

}  // namespace

std::vector<std::string> cut_windows(std::string_view text) {
  std::vector<std::string> windows;
  std::string current;
  size_t current_chars = 0;
  for (std::string& sentence : split_sentences(text)) {
    const size_t chars = characters_in(sentence);
    if (chars > WINDOW_MAX_CHARS) {
      // What has been gathered goes out first, so the windows stay in text order.
      if (!is_blank(current)) {
        windows.push_back(std::exchange(current, {}));
        current_chars = 0;
      }
      std::string piece;
      size_t piece_chars = 0;
      for_each_char(sentence, [&](std::string_view character, char32_t) {
        piece.append(character);
        // A sentence of 1000 characters gives pieces of 420, 420 and 160; one of 840 leaves an
        // empty piece, which the blank test below drops.
        if (++piece_chars == WINDOW_MAX_CHARS) {
          windows.push_back(std::exchange(piece, {}));
          piece_chars = 0;
        }
      });
      if (!is_blank(piece)) windows.push_back(std::move(piece));
      continue;
    }
    // current_chars already counts the blank after the last sentence: after one of 200 characters
    // it is 201, so a next one of 219 still fits and one of 220 opens a new window.
    if (!current.empty() && current_chars + chars > WINDOW_MAX_CHARS) {
      windows.push_back(std::exchange(current, {}));
      current_chars = 0;
    }
    current.append(sentence);
    current_chars += chars;
    if (!current.ends_with(' ')) {
      current.push_back(' ');
      ++current_chars;
    }
  }
  if (!is_blank(current)) windows.push_back(std::move(current));
  return windows;
}

std::expected<void, std::string> index_embeddings(const IndexerContext& context, const fs::path& db_path,
                                                  bool force) {
  // Both callers clear embeddings_indexing with a plain store after this returns; an exception
  // that got past here would leave the flag set and block later passes.
  try {
    return run_pass(context, db_path, force);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

void embeddings_loop_pass(const IndexerContext& context, const fs::path& db_path) {
  // exchange tests and sets in one step, so of two threads only one goes on. The early return must
  // not clear the flag, which belongs to the other pass.
  if (embeddings_indexing.exchange(true)) return;
  auto done = index_embeddings(context, db_path, false);
  // Cleared before the announcement, so whoever reacts to it does not find the flag still held by
  // this pass.
  embeddings_indexing.store(false);
  if (!done) {
    log().warn("indexing failed: {}", done.error());
    announce(context);
  }
}

void embeddings_loop(IndexerContext context, fs::path db_path, std::chrono::milliseconds interval) {
  while (true) {
    // The wait comes first and starts again after each pass, so the first pass runs one interval
    // after the start and passes do not pile up.
    std::this_thread::sleep_for(interval);
    embeddings_loop_pass(context, db_path);
  }
}

void reindex_embeddings_task(const IndexerContext& context, const fs::path& db_path) {
  // No exchange here: the caller has already set the flag, and testing it would end the task at
  // once.
  auto done = index_embeddings(context, db_path, true);
  embeddings_indexing.store(false);
  if (!done) log().warn("reindex failed: {}", done.error());
  announce(context);
}

}  // namespace zaltrin::embeddings
