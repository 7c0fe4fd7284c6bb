/*
 * Runs the start-up of the app against temporary folders and checks what it leaves on disk, in the
 * database and in the app's state. Where a test needs traces of an earlier run, it writes them
 * first through earlier_database and write_file, closes that database by ending a block, and then
 * calls run_setup. The results are read back through the lock of the app's own state. A few tests
 * call setup, migrate_e5_files or resource_path directly to check one outcome.
 */
#include <gtest/gtest.h>

#include "app/setup.h"
#include "core/resources.h"
#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "support/build_paths.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/uuid.h"

namespace zaltrin::app {
namespace {

namespace fs = std::filesystem;
using test::FakeApp;

// Meant for count(*) queries, which give one row even when nothing matches; a step without a row
// therefore points at the statement, and its text is printed.
int64_t count_rows(storage::Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt && *stmt->step()) << sql;
  return stmt->get_int64(0);
}

// The database in the app's data folder as an earlier run leaves it, before setup opens it.
storage::Database earlier_database(const FakeApp& app) {
  // Setup has not run yet, so the data folder may not exist and is made here.
  const fs::path data = app.app_data_dir();
  fs::create_directories(data);
  return storage::open_db(data / "zlt.db").value();
}

TEST(Setup, CreatesTheDatabaseAndSeedsThePresetsOnce) {
  FakeApp app;
  app.run_setup();
  ASSERT_TRUE(fs::exists(app.app_data_dir() / "zlt.db"));
  auto db = app.state().db.lock();
  ASSERT_TRUE(db.has_value());
  auto stmt = (*db)->prepare("SELECT id, name, instruction, sort FROM summary_presets ORDER BY sort");
  std::vector<std::string> rows;
  while (*stmt->step()) {
    // The instruction, column 2, is left out of the joined text; two of them are checked by query
    // below.
    rows.push_back(stmt->get_text(0) + "|" + stmt->get_text(1) + "|" + std::to_string(stmt->get_int64(3)));
  }
  // An ASSERT, because front(), back() and rows[1] need the rows to be there.
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.front(), "preset-0|Совещание|0");
  EXPECT_EQ(rows[1], "preset-1|Планёрка|1");
  EXPECT_EQ(rows.back(), "preset-9|Без инструкции|9");
  EXPECT_EQ(count_rows(**db,
                       "SELECT count(*) FROM summary_presets WHERE id='preset-1' AND instruction = "
                       "'Это короткая планёрка. Кто что делает и к какому сроку — списком, без пересказа "
                       "обсуждения.'"),
            1);
  EXPECT_EQ(count_rows(**db, "SELECT count(*) FROM summary_presets WHERE id='preset-9' AND instruction = ''"),
            1);
}

// Job 'r' was cut off while running and has to come back as queued, with progress and finish time
// cleared. Job 'd' was finished and has to stay as it is.
TEST(Setup, ARunRepairsWhatTheLastRunLeft) {
  FakeApp app;
  const fs::path data = app.app_data_dir();
  {
    auto db = earlier_database(app);
    ASSERT_TRUE(db.exec(R"(
      INSERT INTO jobs (id, source_path, size_bytes, status, progress, created_at, finished_at)
        VALUES ('r', '/a.wav', 1, 'running', 0.5, 1, 9);
      INSERT INTO jobs (id, source_path, size_bytes, status, progress, created_at, finished_at)
        VALUES ('d', '/b.wav', 1, 'done', 1.0, 1, 9);
      INSERT INTO summary_presets (id, name, instruction, sort, created_at) VALUES ('mine', 'n', 'i', 0, 1);
    )")
                    .has_value());
  }
  // In tmp the loose file goes while the folder beside it stays with its contents; the two cuda
  // folders go as a whole.
  test::write_file(data / "tmp" / "old.wav", "x");
  test::write_file(data / "tmp" / "keep" / "inner.txt", "x");
  test::write_file(data / "whisper-cuda" / "x.dll", "x");
  test::write_file(data / "models" / "sherpa-cuda" / "y", "x");

  app.run_setup();

  EXPECT_FALSE(fs::exists(data / "tmp" / "old.wav"));
  EXPECT_TRUE(fs::exists(data / "tmp" / "keep" / "inner.txt"));
  EXPECT_FALSE(fs::exists(data / "whisper-cuda"));
  EXPECT_FALSE(fs::exists(data / "models" / "sherpa-cuda"));
  auto db = app.state().db.lock();
  EXPECT_EQ(count_rows(**db,
                       "SELECT count(*) FROM jobs WHERE id='r' AND status='queued' AND progress=0 AND "
                       "finished_at IS NULL"),
            1);
  EXPECT_EQ(count_rows(**db, "SELECT count(*) FROM jobs WHERE id='d' AND status='done' AND finished_at=9"),
            1);
  // The preset 'mine' alone keeps the ten standard ones from being added, so a user's own list is
  // not filled up again at the next start.
  EXPECT_EQ(count_rows(**db, "SELECT count(*) FROM summary_presets"), 1);
}

// A running row at the stage "summarize" that keeps a finish time or an error (which the worker clears
// when it starts a job) is a summary on request cut short: it is done again. Every other running row,
// the worker's own summary stage included, is queued again.
TEST(Setup, ASummaryOnRequestCutShortLeavesItsJobDoneAndFirstProcessingIsQueuedAgain) {
  // The rows differ in one point at a time. 'done' has a finish time and 'failed' an error code,
  // and both have a transcript, so they return to done. 'worker' has neither mark, 'no transcript'
  // has a finish time but nothing to summarize, and 'decoding' is at another stage, so these are
  // queued. 'kept' was not running and must not change, its progress of 0.5 included.
  FakeApp app;
  {
    auto db = earlier_database(app);
    ASSERT_TRUE(db.exec(R"(
      INSERT INTO jobs (id, source_path, size_bytes, status, stage, progress, created_at, finished_at, error_code)
        VALUES ('done', '/a.wav', 1, 'running', 'summarize', 0.9, 1, 9, NULL),
               ('failed', '/b.wav', 1, 'running', 'summarize', 0.9, 2, NULL, 'asr_failed'),
               ('worker', '/c.wav', 1, 'running', 'summarize', 0.9, 3, NULL, NULL),
               ('no transcript', '/d.wav', 1, 'running', 'summarize', 0.9, 4, 9, NULL),
               ('decoding', '/e.wav', 1, 'running', 'decode', 0.1, 5, NULL, NULL),
               ('kept', '/f.wav', 1, 'done', 'summarize', 0.5, 6, 9, NULL);
      INSERT INTO transcripts (job_id, segments_json, created_at)
        VALUES ('done', '[]', 1), ('failed', '[]', 1), ('worker', '[]', 1);
    )")
                    .has_value());
  }
  app.run_setup();
  auto db = app.state().db.lock();
  // In SQL a NULL joined with || makes the whole text NULL, so the columns that may be empty are
  // shown as "-".
  auto rows = (*db)->prepare(
      "SELECT id || '|' || status || '|' || progress || '|' || COALESCE(stage, '-') || '|' || "
      "COALESCE(stage_started_at, '-') || '|' || COALESCE(finished_at, '-') FROM jobs ORDER BY created_at");
  std::vector<std::string> found;
  while (*rows->step()) found.push_back(rows->get_text(0));
  // The jobs put back to done lose their stage, while the queued ones keep theirs with progress 0.
  // 'failed' shows no finish time, since it had none before.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "done|done|1.0|-|-|9",
                       "failed|done|1.0|-|-|-",
                       "worker|queued|0.0|summarize|-|-",
                       "no transcript|queued|0.0|summarize|-|-",
                       "decoding|queued|0.0|decode|-|-",
                       "kept|done|0.5|summarize|-|9",
                   }));
}

// The start removes what writes of the autostart entry left when the last run was killed, and nothing
// that is the user's. It leaves the storage and output folders alone, which may lie on a share that does
// not answer: the copy and the export clear their leftovers before their first write there.
TEST(Setup, LeftoversOfTheAutostartEntryGoAtStartAndTheUsersFoldersAreLeftAlone) {
  FakeApp app;
  test::TempDir dir;
  const fs::path store = dir / "store";
  const fs::path out = dir / "out";
  {
    auto db = earlier_database(app);
    // The two folders go into the stored settings, so the start knows them and could have cleaned
    // them.
    storage::Settings settings = storage::load_settings(db, app.app_data_dir());
    settings.storage_dir = store.string();
    settings.output_dir = out.string();
    ASSERT_TRUE(storage::save_settings(db, settings).has_value());
  }
  const std::string temp = ".zaltrin-0123456789abcdef.tmp";
  // Set before run_setup, so that the autostart folder is looked for under the temporary folder
  // and not in the account of whoever runs the tests.
  test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  const fs::path autostart = dir / "config" / "autostart";
  test::write_file(autostart / temp, "left by a crash");
  // The output folder gets a file of the very name that is removed from autostart, which shows
  // that the place counts as well as the name. The foreign .desktop file shows that the autostart
  // folder is not simply emptied.
  const std::vector<fs::path> kept = {store / (".rec.wav." + util::uuid_v7() + ".part"), out / temp,
                                      autostart / "other-program.desktop"};
  for (const auto& path : kept) test::write_file(path, "left for later");

  app.run_setup();
  EXPECT_FALSE(fs::exists(autostart / temp));
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

// The clean-up of tmp has to cope with a folder that is not there, and must not make one.
TEST(Setup, MissingTmpIsNotCreated) {
  FakeApp app;
  app.run_setup();
  EXPECT_FALSE(fs::exists(app.app_data_dir() / "tmp"));
}

TEST(Setup, StateStartsIdle) {
  FakeApp app;
  app.run_setup();
  core::AppState& state = app.state();
  EXPECT_FALSE(state.queue_running);
  // The first star opens the result of the lock and the second reaches the guarded value, which is
  // expected to be unset.
  EXPECT_FALSE(**state.run_list.lock());
  EXPECT_FALSE(**state.current_backend.lock());
  EXPECT_TRUE((*state.downloads.lock())->empty());
  EXPECT_TRUE((*state.pending_summaries.lock())->empty());
  EXPECT_EQ(state.active_summaries, 0u);
}

TEST(Setup, UnopenableDatabaseStopsStartUp) {
  FakeApp app;
  // The file has to have content: SQLite takes an empty file for a new database, while 4096 bytes
  // without its header are refused.
  test::write_file(app.app_data_dir() / "zlt.db", std::string(4096, 'z'));
  SetupOptions options;
  options.start_threads = false;
  // Called directly instead of through run_setup, so that the error itself can be compared.
  auto outcome = setup(app, options);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "file is not a database");
}

TEST(Setup, OlderEmbeddingLayoutMovesIntoItsModelFolder) {
  test::TempDir dir;
  test::write_file(dir / "model.onnx", "m");
  test::write_file(dir / "tokenizer.json", "t");
  migrate_e5_files(dir.path());
  EXPECT_EQ(test::read_file(dir / "e5-small/model.onnx"), "m");
  EXPECT_EQ(test::read_file(dir / "e5-small/tokenizer.json"), "t");

  // A tokenizer without its model is not a layout to move: it stays in place and no model folder
  // is made.
  test::TempDir lone;
  test::write_file(lone / "tokenizer.json", "t");
  migrate_e5_files(lone.path());
  EXPECT_TRUE(fs::exists(lone / "tokenizer.json"));
  EXPECT_FALSE(fs::exists(lone / "e5-small"));
}

TEST(Setup, AnInstalledModelMarksOnboardingDoneAndTheSettingsAreLogged) {
  struct Case {
    bool model;
    bool onboarded_after;
  };
  // A new app and log folder for each case, because the onboarded flag is kept in the database and
  // would carry over.
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    FakeApp app;
    if (c.model) test::install_whisper_model(app.app_data_dir());
    test::TempDir logs;
    // Logging starts before setup, whose settings line is looked for below, and is shut down
    // before the file is read.
    util::init_logging(logs.path(), false);
    app.run_setup();
    util::shutdown_logging();
    auto db = app.state().db.lock();
    EXPECT_EQ(storage::load_settings(**db, app.app_data_dir()).onboarded, c.onboarded_after);
    const std::string log = test::read_file(logs / "Zaltrin.log");
    EXPECT_NE(log.find("[app][INFO] settings: language="), std::string::npos) << log;
    EXPECT_NE(log.find(", gpu=on, model=turbo-q5, diarization=on,"), std::string::npos) << log;
  }
}

TEST(Resources, ShippedFolderFirstThenTheSourceTree) {
  FakeApp app;
  test::write_file(app.resource_dir() / "whisper" / "whisper-cli", "");
  EXPECT_EQ(resource_path(app, "whisper"), app.resource_dir() / "whisper");
  // For a name the shipped folder lacks, the path in the source tree is returned even though
  // nothing need exist there.
  EXPECT_EQ(resource_path(app, "no-such-thing"), test::source_root() / "resources" / "no-such-thing");
}

}  // namespace
}  // namespace zaltrin::app
