/*
 * Puts job and transcript rows into a database with plain SQL, so that a test can begin from a
 * state of its choice. Some helpers work through a live AppState and its database lock; others
 * open the database in a data folder for the length of the call, to prepare the folder before a
 * program uses it. Failed inserts are reported by gtest's fatal assertions, which leave only the
 * helper: the calling test runs on unless it checks for them.
 */
#include "support/jobs.h"

#include <gtest/gtest.h>

#include "models/catalog.h"
#include "search/index.h"
#include "storage/settings/settings_store.h"
#include "support/temp_dir.h"

namespace zaltrin::test {

void insert_job(storage::Database& db, const JobRow& row) {
  auto done = db.execute(
      "INSERT INTO jobs (id, source_path, size_bytes, status, progress, created_at, error_code, finished_at) "
      "VALUES (?1, ?2, 100, ?3, ?4, ?5, ?6, ?7)",
      row.id, row.source_path, row.status, row.progress, row.created_at, row.error_code, row.finished_at);
  ASSERT_TRUE(done.has_value()) << done.error().message;
}

void insert_job(core::AppState& state, const JobRow& row) {
  // What lock() returns lives until the end of the full expression, so it is held throughout the
  // insert.
  insert_job(**state.db.lock(), row);
}

void insert_transcript(core::AppState& state, const std::string& job_id, const std::string& segments_json) {
  auto done = (*state.db.lock())
                  ->execute(
                      "INSERT INTO transcripts (job_id, language, segments_json, created_at) VALUES (?1, "
                      "'en', ?2, 1)",
                      job_id, segments_json);
  ASSERT_TRUE(done.has_value()) << done.error().message;
}

void store_indexed_job(const std::filesystem::path& data_dir, const std::string& id,
                       const std::string& language, const std::string& segments_json) {
  std::filesystem::create_directories(data_dir);
  auto db = storage::open_db(data_dir / storage::DB_FILE_NAME);
  ASSERT_TRUE(db.has_value());
  insert_job(*db, {.id = id});
  ASSERT_TRUE(db->execute("INSERT INTO transcripts (job_id, language, segments_json, created_at) "
                          "VALUES (?1, ?2, ?3, 1)",
                          id, language, segments_json)
                  .has_value());
  // Indexing is given only the id and takes the text from the database, so the transcript row has
  // to be there first.
  ASSERT_TRUE(search::index_job(*db, id).has_value());
}

std::string job_status(core::AppState& state, const std::string& id) {
  // Kept in a variable so that the lock outlasts the statement, which runs on the locked
  // connection.
  auto db = state.db.lock();
  auto stmt = (*db)->prepare("SELECT status FROM jobs WHERE id = ?1");
  stmt->bind(1, id);
  return *stmt->step() ? stmt->get_text(0) : "";
}

void install_whisper_model(const std::filesystem::path& data_dir) {
  // The catalog's first entry is taken as the default model, so reordering the catalog changes
  // which file is made.
  const auto& model = models::whisper_catalog().front();
  auto path = models::whisper_model_path(data_dir, model.file);
  ASSERT_TRUE(path.has_value()) << path.error();
  write_file(*path, "model");
}

void queue_whisper_job(const std::filesystem::path& data_dir, const std::string& id,
                       const std::filesystem::path& recording, const std::string& language) {
  std::filesystem::create_directories(data_dir);
  auto db = storage::open_db(data_dir / "zlt.db");
  ASSERT_TRUE(db.has_value());
  // Starting from the loaded settings leaves the fields not set below at their loaded values.
  auto settings = storage::load_settings(*db, data_dir);
  settings.engine = "whisper";
  settings.language = language;
  settings.gpu = false;
  settings.diarization = false;
  ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
  insert_job(*db, {.id = id, .source_path = recording.string()});
}

}  // namespace zaltrin::test
