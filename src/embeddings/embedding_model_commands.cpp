#include "embeddings/embedding_model_commands.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>
#include <vector>

#include "embeddings/embeddings.h"
#include "models/model_sources.h"
#include "search/index.h"
#include "search/semantic_search.h"
#include "search/vector_cache.h"
#include "storage/db/database.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/paths.h"
#include "util/threads.h"
#include "util/try.h"

namespace zaltrin::embeddings {
namespace {

namespace fs = std::filesystem;
using util::Json;

constexpr std::string_view kTotalJobs = "SELECT COUNT(DISTINCT job_id) FROM chunks";
constexpr std::string_view kIndexedJobs = "SELECT COUNT(DISTINCT job_id) FROM chunk_vectors WHERE model = ?1";
constexpr std::string_view kTokenizerSourceId = "e5-small-tokenizer";

spdlog::logger& log() {
  return util::logger(EMBEDDINGS_LOG_TARGET);
}

// The single value of a COUNT statement, with the model id bound when it has a parameter.
storage::DbResult<int64_t> count(storage::Database& db, std::string_view sql, std::string_view model_id) {
  ZTRY(stmt, db.prepare(sql));
  if (sqlite3_bind_parameter_count(stmt.handle()) > 0) stmt.bind(1, model_id);
  ZTRY(row, stmt.step());
  if (!row) return std::unexpected(storage::DbError{SQLITE_DONE, "Query returned no rows"});
  return stmt.get_int64(0);
}

void announce_changed(core::AppHandle& app) {
  app.emit(EMBEDDINGS_CHANGED_EVENT, nullptr);
}

// {"model": "e5-small", "file": label}: how every embeddings:download event of the file starts.
Json file_head(std::string_view label) {
  Json head = Json::object();
  head["model"] = E5_ENTRY.id;
  head["file"] = label;
  return head;
}

struct ModelFile {
  std::string_view label;
  download::DownloadSource source;
  fs::path destination;
};

// The files of the model that are not in its folder yet, in download order.
std::vector<ModelFile> missing_files(const fs::path& folder, const EmbeddingSources& sources) {
  std::vector<ModelFile> missing;
  for (ModelFile file : {ModelFile{MODEL_FILE_LABEL, sources.model, folder / "model.onnx"},
                         ModelFile{TOKENIZER_FILE_LABEL, sources.tokenizer, folder / "tokenizer.json"}}) {
    if (!util::path_exists(file.destination)) missing.push_back(std::move(file));
  }
  return missing;
}

// The missing files in turn into the model folder, each file's reports sent as its embeddings:download
// events; success after a cancel (the files after it are not fetched).
std::expected<void, std::string> fetch_model(core::AppHandle& app, std::string_view model_id,
                                             const EmbeddingSources& sources, const std::atomic<bool>& cancel,
                                             download::TaskEvents& events,
                                             const download::DownloadOptions& options) {
  if (model_id != E5_ENTRY.id) return std::unexpected(std::string("unknown model"));
  ZTRY(dir, embeddings_dir(app));
  const fs::path folder = dir / E5_ENTRY.id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  const std::vector<ModelFile> files = missing_files(folder, sources);
  for (size_t i = 0; i < files.size(); ++i) {
    const ModelFile& file = files[i];
    const download::ProgressSink sink = events.file_sink(download::part_path_for(file.destination),
                                                         file_head(file.label), i + 1 == files.size());
    // A cancel that came after the previous file ends the task here (after one during it, nothing
    // more is sent).
    if (i > 0 && cancel.load()) {
      sink(download::DownloadReport{0, std::nullopt, download::DownloadState::Canceled, std::nullopt,
                                    std::nullopt});
      return {};
    }
    auto fetched =
        download::download_file(file.source.url, file.source.sha256, file.destination, cancel, sink, options);
    if (!fetched) return std::unexpected(std::move(fetched.error().text));
  }
  events.end_quietly();  // nothing was missing: no progress event at all
  return {};
}

// Removes a file and ignores the outcome (a missing file included).
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

storage::DbResult<EmbeddingJobCounts> embedding_job_counts(storage::Database& db, std::string_view model_id) {
  ZTRY(total, count(db, kTotalJobs, model_id));
  ZTRY(indexed, count(db, kIndexedJobs, model_id));
  return EmbeddingJobCounts{indexed, total};
}

EmbeddingSources e5_sources() {
  const models::ModelSource model = models::model_source(E5_ENTRY.id);
  const models::ModelSource tokenizer = models::model_source(kTokenizerSourceId);
  return {{std::string(model.url), std::string(model.sha256)},
          {std::string(tokenizer.url), std::string(tokenizer.sha256)}};
}

core::CommandResult embeddings_status(core::AppHandle& app) {
  auto db = app.state().db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  const std::string model_id = embedding_model_id(**db);
  auto counts = embedding_job_counts(**db, model_id);
  if (!counts) return std::unexpected(storage::db_error_text(counts.error()));
  Json out = Json::object();
  out["installed"] = embeddings_installed(app, model_id);
  out["downloading"] = download::is_downloading(app, model_id);  // db before downloads
  out["indexedJobs"] = counts->indexed;
  out["totalJobs"] = counts->total;
  out["indexing"] = embeddings_indexing.load();
  out["model"] = model_id;
  return out;
}

core::CommandResult embedding_models(core::AppHandle& app) {
  auto db = app.state().db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  const int64_t total = count(**db, kTotalJobs, E5_ENTRY.id).value_or(0);
  const int64_t indexed = count(**db, kIndexedJobs, E5_ENTRY.id).value_or(0);
  Json entry = Json::object();
  entry["id"] = E5_ENTRY.id;
  entry["title"] = E5_ENTRY.title;
  entry["sizeMb"] = E5_ENTRY.size_mb;
  entry["dims"] = E5_ENTRY.dims;
  entry["installed"] = embeddings_installed(app, E5_ENTRY.id);
  entry["indexedJobs"] = indexed;
  entry["totalJobs"] = total;
  return Json::array({entry});
}

core::CommandResult download_embeddings(core::AppHandle& app, std::string_view model,
                                        const EmbeddingSources& sources,
                                        const download::DownloadOptions& options) {
  if (model != E5_ENTRY.id) return nullptr;
  auto started = download::start_download(
      app, std::string(E5_ENTRY.id), [&app, sources, options](download::DownloadRegistration& registration) {
        download_embeddings_task(app, E5_ENTRY.id, sources, registration, options);
      });
  // A download already registered goes on; a poisoned registry starts nothing. Neither is an error here.
  if (!started && started.error() != download::ALREADY_DOWNLOADING) {
    log().warn("download of {} not started: {}", E5_ENTRY.id, started.error());
  }
  return nullptr;
}

void download_embeddings_task(core::AppHandle& app, std::string_view model_id,
                              const EmbeddingSources& sources, download::DownloadRegistration& registration,
                              const download::DownloadOptions& options) {
  // A failure before the first file (the model folder) is reported as the model file's.
  const download::TaskFamily family{EMBEDDINGS_DOWNLOAD_EVENT, file_head(MODEL_FILE_LABEL), false, false};
  download::run_download_task(
      app, family, registration, [&](download::TaskEvents& events) -> std::expected<void, std::string> {
        auto fetched = fetch_model(app, model_id, sources, registration.cancel(), events, options);
        if (!fetched) log().warn("download of {} failed: {}", model_id, fetched.error());
        return fetched;
      });
  announce_changed(app);  // after the key is free, whatever happened
}

core::CommandResult cancel_embeddings_download(core::AppHandle& app, std::string_view model) {
  download::cancel_download(app, model);
  return nullptr;
}

bool is_plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

core::CommandResult delete_embeddings(core::AppHandle& app, std::string_view model) {
  // The text becomes a folder under embeddings/: anything but a plain name could reach outside it.
  if (!is_plain_folder_name(model)) return nullptr;
  {
    auto db = app.state().db.lock();
    if (!db) return std::unexpected(util::poisoned_lock_error());
    ZTRY(dir, embeddings_dir(app));
    const fs::path folder = dir / model;
    for (const char* name : {"model.onnx", "model.part", "tokenizer.json", "tokenizer.part"})
      remove_quietly(folder / name);
    auto deleted = search::delete_model_vectors(**db, model);
    if (!deleted) return std::unexpected(storage::db_error_text(deleted.error()));
  }
  search::release_vectors();
  announce_changed(app);  // after the connection is free, as every event
  return nullptr;
}

core::CommandResult reindex_embeddings(core::AppHandle& app) {
  std::string model_id;
  {
    auto db = app.state().db.lock();
    if (!db) return std::unexpected(util::poisoned_lock_error());
    model_id = embedding_model_id(**db);
  }
  if (!embeddings_installed(app, model_id)) return std::unexpected(std::string("model_missing"));
  const fs::path data_dir = app.app_data_dir();
  if (data_dir.empty()) return std::unexpected(std::string("no application data folder"));
  const fs::path db_path = data_dir / storage::DB_FILE_NAME;
  {
    auto own = storage::open_db(db_path);
    if (!own) return std::unexpected(storage::db_error_text(own.error()));
    auto deleted = search::delete_model_vectors(*own, embedding_model_id(*own));
    if (!deleted) return std::unexpected(storage::db_error_text(deleted.error()));
  }
  if (embeddings_indexing.exchange(true)) return nullptr;  // the running pass embeds them again later
  auto started = util::start_detached("reindex", [&app, db_path] { reindex_embeddings_task(app, db_path); });
  if (!started) {
    embeddings_indexing.store(false);
    return std::unexpected(util::os_error_text(started.error()));
  }
  return nullptr;
}

}  // namespace zaltrin::embeddings
