#include "app/setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <thread>

#include <pthread.h>

#include "app/window_and_tray.h"
#include "download/gigaam.h"
#include "download/model_choice.h"
#include "embeddings/embeddings.h"
#include "models/catalog.h"
#include "pack/pack_import.h"
#include "platform/autostart.h"
#include "search/index_backfill.h"
#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "summarize/presets.h"
#include "updates/install.h"
#include "util/files.h"
#include "util/log.h"
#include "util/threads.h"
#include "watch/watch_loop.h"
#include "worker/import/recorded_at.h"
#include "worker/queue/job_state.h"
#include "worker/queue/worker_loop.h"
#include "worker/removal/source_jobs.h"
#include "worker/stages/pipeline.h"
#include "worker/upkeep/digest_backfill.h"

namespace zaltrin::app {
namespace fs = std::filesystem;

namespace {

// Files directly in tmp are what an earlier run left behind; folders in it stay.
void clear_tmp_files(const fs::path& tmp) {
  std::error_code ec;
  fs::directory_iterator entries(tmp, ec);
  if (ec) return;
  for (const auto& entry : entries) {
    std::error_code ignored;
    if (!entry.is_directory(ignored)) fs::remove(entry.path(), ignored);
  }
}

void remove_stale_gpu_runtimes(const fs::path& data_dir) {
  std::error_code ignored;
  fs::remove_all(data_dir / "whisper-cuda", ignored);
  fs::remove_all(data_dir / "models" / "sherpa-cuda", ignored);
}

// Starts a detached, named thread that runs for the life of the process.
template <class Body>
std::expected<void, std::string> start_thread(const char* name, Body body) {
  auto started = util::start_detached(name, std::move(body));
  if (!started)
    return std::unexpected(fmt::format("failed to spawn thread {}: {}", name, started.error().message()));
  return {};
}

const char* on_off(bool on) {
  return on ? "on" : "off";
}

// Onboarding is done once a recognition model is installed; the settings line goes to the log.
storage::Settings settle_settings(storage::Database& db, const fs::path& data_dir) {
  storage::Settings settings = storage::load_settings(db, data_dir);
  const auto whisper = models::whisper_models(data_dir);
  const bool model_installed =
      std::any_of(whisper.begin(), whisper.end(), [](const auto& m) { return m.installed; }) ||
      models::gigaam_installed(data_dir);
  if (model_installed && !settings.onboarded) {
    settings.onboarded = true;
    if (auto saved = storage::save_settings(db, settings); !saved) {
      util::logger("app").warn("onboarding not stored: {}", storage::db_error_text(saved.error()));
    }
  }
  auto& log = util::logger("app");
  if (!log.should_log(spdlog::level::info)) return settings;
  log.info(
      "settings: language={}, gigaam_mode={}, gpu={}, model={}, diarization={}, summarize={}, parallel={}, "
      "summary_on_cpu={}, diarization_on_cpu={}, keep_temp={}",
      settings.language, settings.gigaam_mode, on_off(settings.gpu),
      download::resolve_whisper_model(db, data_dir), on_off(settings.diarization), on_off(settings.summarize),
      on_off(settings.parallel_diarization), on_off(settings.summary_on_cpu),
      on_off(settings.diarization_on_cpu), on_off(settings.keep_temp));
  return settings;
}

// The tray icon, then the autostart entry; true when the window may start hidden (a tray to bring it
// back from).
bool settle_desktop(core::AppHandle& app, bool autostart, bool sync_autostart) {
  auto tray = app.ensure_tray();
  if (!tray) util::logger("tray").warn("cannot create tray icon: {}", tray.error());
  if (sync_autostart) {
    if (auto done = platform::set_autostart(autostart); !done) {
      util::logger("autostart").warn("cannot update autostart: {}", done.error());
    }
  }
  return tray.has_value() && app.tray_exists();
}

}  // namespace

// Embedding model files of the older layout lie directly in embeddings/; they move to e5-small/.
void migrate_e5_files(const fs::path& embeddings_dir) {
  std::error_code ec;
  if (!fs::exists(embeddings_dir / "model.onnx", ec)) return;
  const fs::path target = embeddings_dir / "e5-small";
  fs::create_directories(target, ec);
  fs::rename(embeddings_dir / "model.onnx", target / "model.onnx", ec);
  if (fs::exists(embeddings_dir / "tokenizer.json", ec)) {
    fs::rename(embeddings_dir / "tokenizer.json", target / "tokenizer.json", ec);
  }
}

// Character conversions run in UTF-8 whatever the environment's locale: libarchive hands ZIP entry names
// over in the locale's character set, and under "C" it loses every name that is not ASCII. Only the
// character type changes; messages, numbers and dates keep the environment's settings.
static void use_utf8_characters() {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    ZLOG_WARN("app", "the C.UTF-8 locale is missing: archive names outside ASCII may not be read");
  }
}

std::expected<SetupOutcome, std::string> setup(core::AppHandle& app, const SetupOptions& options) {
  use_utf8_characters();
  const fs::path data_dir = app.app_data_dir();
  if (data_dir.empty()) return std::unexpected("no application data folder");
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", data_dir.string(), ec.message()));

  clear_tmp_files(data_dir / "tmp");
  remove_stale_gpu_runtimes(data_dir);
  // What a model pack import or a GigaAM extraction that a crash cut short left behind. No import or
  // download runs yet: commands reach nothing before the state is registered below.
  pack::remove_import_leftovers(data_dir);
  download::remove_extraction_leftovers(data_dir);
  // The installation an update replaced, left beside the running one.
  updates::remove_replaced_install(updates::running_install_dir());

  const fs::path db_path = data_dir / storage::DB_FILE_NAME;
  auto db = storage::open_db(db_path);
  if (!db) return std::unexpected(storage::db_error_text(db.error()));
  if (auto done = storage::use_shared_page_cache(*db); !done) {
    return std::unexpected(storage::db_error_text(done.error()));
  }
  if (auto reset = worker::reset_interrupted_jobs(*db); !reset) {
    return std::unexpected(storage::db_error_text(reset.error()));
  }
  if (auto seeded = summarize::seed_default_presets(*db); !seeded) {
    return std::unexpected(storage::db_error_text(seeded.error()));
  }
  const storage::Settings settings = settle_settings(*db, data_dir);
  // What writes of the autostart entry cut short by a crash left behind; nothing writes the entry
  // before this. The start touches no folder of the user's (the storage and output folders may lie on a
  // share that does not answer): the copy and the export clear their own folder's leftovers before
  // their first write into it.
  util::remove_leftover_temp_files(platform::autostart_entry_path().parent_path());

  app.manage(std::make_unique<core::AppState>(std::move(*db)));

  if (options.start_threads) {
    auto started = start_thread("worker", [&app] {
      worker::WorkerOptions worker_options;
      worker_options.process_job = worker::process_job;
      worker::run_worker_loop(app, worker_options);
    });
    if (!started) return std::unexpected(started.error());
    started = start_thread("watch", [&app] { watch::watch_loop(app); });
    if (!started) return std::unexpected(started.error());
    started =
        start_thread("search-backfill", [&app, db_path] { search::backfill_search_index(app, db_path); });
    if (!started) return std::unexpected(started.error());
  }
  migrate_e5_files(data_dir / "embeddings");
  if (options.start_threads) {
    auto started = start_thread("embeddings", [&app, db_path, interval = options.embeddings_interval] {
      embeddings::embeddings_loop(app, db_path, interval);
    });
    if (!started) return std::unexpected(started.error());
    // They read the files of jobs added before what they fill in was kept, with no lock held.
    started = start_thread("recorded-at", [&app] {
      worker::backfill_recorded_at(app);
      worker::backfill_source_inodes(app);
      worker::backfill_sample_digests(app);
    });
    if (!started) return std::unexpected(started.error());
  }

  const bool tray = settle_desktop(app, settings.autostart, options.sync_autostart);
  SetupOutcome outcome;
  outcome.start_hidden = tray && has_minimized_flag(options.args);
  return outcome;
}

}  // namespace zaltrin::app
