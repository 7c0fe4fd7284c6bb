#include "search/index_backfill.h"

#include <exception>
#include <string>
#include <vector>

#include "search/index.h"
#include "util/log.h"
#include "util/try.h"

namespace zaltrin::search {
namespace {

using storage::Database;
using storage::DbError;
using storage::DbResult;

constexpr std::string_view kSelectVersion = "SELECT value FROM settings WHERE key = 'search_chunk_version'";
constexpr std::string_view kDropIndex = "DELETE FROM chunks";
constexpr std::string_view kStoreVersion =
    "INSERT INTO settings (key, value) VALUES ('search_chunk_version', ?1)\n"
    "                         ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kListUnindexed =
    "SELECT t.job_id FROM transcripts t\n"
    "             WHERE t.segments_json NOT IN ('[]', '')\n"
    "               AND NOT EXISTS (SELECT 1 FROM chunks c WHERE c.job_id = t.job_id)";

// The back-fill connection's settings. Its page cache (64 MiB, allocated as pages are read) keeps the
// chunk indexes and full-text segments it extends in memory. It copies the log into the database once
// 32 MiB have gathered rather than after every commit past 4 MiB, and syncs the log only then: a job lost
// to a power cut is left without chunks, consistent, and the next start indexes it again.
constexpr std::string_view kBackfillPragmas =
    "PRAGMA cache_size = -65536; PRAGMA wal_autocheckpoint = 8192; PRAGMA synchronous = NORMAL";

spdlog::logger& log() {
  return util::logger(SEARCH_LOG_TARGET);
}

// The stored chunking version: none when the key is missing.
DbResult<std::optional<std::string>> read_chunk_version(Database& db) {
  ZTRY(stmt, db.prepare(kSelectVersion));
  ZTRY(row, stmt.step());
  if (!row) return std::optional<std::string>{};
  return std::optional<std::string>(stmt.get_text(0));
}

std::vector<std::string> list_unindexed_jobs(Database& db) {
  std::vector<std::string> ids;
  auto stmt = db.prepare(kListUnindexed);
  if (!stmt) {
    log().warn("cannot list jobs for indexing: {}", storage::db_error_text(stmt.error()));
    return ids;
  }
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;  // a failing step ends the list
    if (stmt->column_type(0) != SQLITE_TEXT) continue;
    ids.push_back(stmt->get_text(0));
  }
  return ids;
}

// Whether the database was busy: another connection held its write lock past the busy timeout.
bool busy(const DbError& error) {
  const int primary = error.code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The jobs that the pass could not index, tried again in this run: as long as the database is busy (each
// try waits for it the busy timeout), and once more after any other failure, which is then logged.
void index_again(Database& db, std::vector<std::string> jobs) {
  while (!jobs.empty()) {
    std::vector<std::string> still_busy;
    for (const auto& id : jobs) {
      auto done = index_job(db, id);
      if (done) continue;
      if (busy(done.error())) {
        still_busy.push_back(id);
      } else {
        log().warn("cannot index {}: {}", id, storage::db_error_text(done.error()));
      }
    }
    jobs = std::move(still_busy);
  }
}

}  // namespace

util::Json index_status_to_json(const IndexStatus& status) {
  util::Json json = util::Json::object();
  json["indexed"] = status.indexed;
  json["total"] = status.total;
  json["indexing"] = status.indexing;
  return json;
}

void emit_search_index(core::AppHandle& app, const IndexStatus& status) {
  try {
    app.emit(SEARCH_INDEX_EVENT, index_status_to_json(status));
  } catch (const std::exception& e) {
    // An event that cannot be sent is dropped; the index itself is not affected.
    log().debug("cannot send {}: {}", SEARCH_INDEX_EVENT, e.what());
  }
}

void backfill_search_index(core::AppHandle& app, const std::filesystem::path& db_path) {
  search_indexing.store(true);
  try {
    auto db = storage::open_db(db_path);
    if (!db) {
      log().warn("cannot open db for indexing: {}", storage::db_error_text(db.error()));
      search_indexing.store(false);
      return;
    }
    (void)db->exec(kBackfillPragmas);

    auto version = read_chunk_version(*db);
    if (!version) {
      log().warn("cannot read index version: {}", storage::db_error_text(version.error()));
    } else if (*version != SEARCH_CHUNK_VERSION) {
      // The chunks follow other rules: drop them all (the delete trigger empties the FTS table) and
      // build them again below. Vectors are left to the vector indexer.
      if (auto dropped = db->exec(kDropIndex); !dropped) {
        log().warn("cannot drop old index: {}", storage::db_error_text(dropped.error()));
      }
      if (auto stored = execute_with_text(*db, kStoreVersion, SEARCH_CHUNK_VERSION); !stored) {
        // The next start rebuilds the index once more.
        log().warn("cannot store the index version: {}", storage::db_error_text(stored.error()));
      }
    }

    const std::vector<std::string> ids = list_unindexed_jobs(*db);
    const auto total = static_cast<int64_t>(ids.size());
    std::vector<std::string> again;  // the jobs that failed, tried again once the others are done
    for (size_t i = 0; i < ids.size(); ++i) {
      if (auto done = index_job(*db, ids[i]); !done) again.push_back(ids[i]);
      emit_search_index(app, IndexStatus{static_cast<int64_t>(i) + 1, total, true});
    }
    index_again(*db, std::move(again));
    // What the log still holds goes into the database now, not at some later commit of another connection.
    (void)db->exec("PRAGMA wal_checkpoint(PASSIVE)");

    search_indexing.store(false);
    emit_search_index(app, IndexStatus{total, total, false});
  } catch (const std::exception& e) {
    log().warn("search index back-fill failed: {}", e.what());
    search_indexing.store(false);
  }
}

}  // namespace zaltrin::search
