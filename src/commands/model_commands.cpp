/*
 * Lists, selects and deletes the speech, diarization and language models kept under the
 * application's data folder. Listings combine catalogue entries with what is found on disk, so a
 * row can change between two calls without any setting changing. The Whisper choice and the
 * language-model settings come from the database and are read under its lock. Deletions work on
 * files alone: they remove the model first and then its partial download, or the whole folder that
 * holds both.
 */
#include "commands/model_commands.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "commands/call.h"
#include "commands/download_commands.h"
#include "download/diarization_models.h"
#include "download/download_file.h"
#include "download/download_tasks.h"
#include "download/gigaam.h"
#include "download/model_choice.h"
#include "models/catalog.h"
#include "storage/settings/settings_store.h"
#include "summarize/llama_runner.h"
#include "util/guarded.h"
#include "util/os_error.h"
#include "util/paths.h"

namespace zaltrin::commands {
namespace {

namespace fs = std::filesystem;

CommandResult unknown_model() {
  return std::unexpected(std::string(UNKNOWN_MODEL));
}

// Removes the file when something is there (a folder in its place is not removed); null after.
CommandResult remove_file_if_present(const fs::path& path) {
  // A missing file counts as removed, so a delete can be repeated. unlink refuses a folder, and
  // errno is read at once, before another call can overwrite it.
  if (util::path_exists(path) && ::unlink(path.c_str()) != 0)
    return std::unexpected(util::os_error_text(errno));
  return nullptr;
}

// Removes the model's file, then its partial download: a partial file left behind would be resumed by
// the next download of that model.
CommandResult remove_with_partial(const fs::path& file, const fs::path& part) {
  // If the model file cannot be removed, its error is answered and the partial download stays.
  ZCHECK(remove_file_if_present(file));
  return remove_file_if_present(part);
}

// A path that cannot be had does not fail the listing: the row then shows installed false and
// sizeBytes 0.
util::Json transcribe_model_row(const fs::path& data_dir, const models::TranscribeModel& model) {
  bool installed = false;
  uint64_t size_bytes = 0;
  if (auto path = models::transcribe_model_path(data_dir, model.file)) {
    installed = util::path_exists(*path);
    std::error_code ec;
    const auto size = fs::file_size(*path, ec);
    // On an error file_size returns the largest value of its type, so the error code has to be
    // checked to get 0 for a missing file.
    size_bytes = ec ? 0 : size;
  }
  util::Json row = util::Json::object();
  row["id"] = model.id;
  row["fileName"] = model.file;
  row["sizeHintMb"] = model.size_mb;
  row["sizeBytes"] = size_bytes;
  row["installed"] = installed;
  row["languages"] = util::Json::array();
  for (std::string_view language : model.languages) row["languages"].push_back(language);
  return row;
}

// Both sizes in this row are catalogue figures; only installed depends on the data folder.
util::Json llm_model_row(const fs::path& data_dir, const models::LlmModel& model) {
  util::Json row = util::Json::object();
  row["id"] = model.id;
  row["name"] = model.name;
  row["sizeHintMb"] = model.size_mb;
  row["installed"] = models::llm_model_installed(data_dir, model.id);
  row["gpuMb"] = model.need_mb;
  return row;
}

}  // namespace

CommandResult list_models(core::AppHandle& app) {
  util::Json rows = util::Json::array();
  for (const auto& info : models::whisper_models(app.app_data_dir())) {
    rows.push_back(models::whisper_model_info_to_json(info));
  }
  return rows;
}

CommandResult selected_model(core::AppHandle& app) {
  // db wraps the lock guard, hence the double dereference below; the lock is held while the model
  // is resolved.
  auto db = app.state().db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  return download::resolve_whisper_model(**db, app.app_data_dir());
}

CommandResult select_model(core::AppHandle& app, const std::string& id) {
  // The lock comes before the id check, so a lock error is answered even for an unknown id.
  auto db = app.state().db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  const auto model = models::whisper_model_by_id(id);
  if (!model) return unknown_model();
  ZTRY(dir, models::models_dir(app.app_data_dir()));
  // A model that is not on disk is refused before the setting is written, so the earlier choice
  // stays.
  if (!util::path_exists(dir / model->file)) return std::unexpected(std::string(MODEL_MISSING));
  if (auto stored = storage::set_setting(**db, download::WHISPER_MODEL_KEY, id); !stored) {
    return std::unexpected(std::move(stored.error().message));
  }
  return nullptr;
}

CommandResult delete_model(core::AppHandle& app, const std::string& id) {
  const auto model = models::whisper_model_by_id(id);
  if (!model) return unknown_model();
  ZTRY(dir, models::models_dir(app.app_data_dir()));
  const fs::path file = dir / model->file;
  return remove_with_partial(file, download::part_path_for(file));
}

CommandResult list_transcribe_models(core::AppHandle& app) {
  util::Json rows = util::Json::array();
  for (const auto& model : models::transcribe_catalog()) {
    rows.push_back(transcribe_model_row(app.app_data_dir(), model));
  }
  return rows;
}

CommandResult delete_transcribe_model(core::AppHandle& app, const std::string& id) {
  const auto model = models::transcribe_model_by_id(id);
  if (!model) return unknown_model();
  ZTRY(path, models::transcribe_model_path(app.app_data_dir(), model->file));
  // This family has its own rule for the partial file's name, so part_path_for would point
  // elsewhere.
  return remove_with_partial(path, download::transcribe_part_path(path));
}

CommandResult gigaam_info(core::AppHandle& app) {
  return download::gigaam_info_to_json(download::gigaam_status(app.app_data_dir()));
}

CommandResult delete_gigaam(core::AppHandle& app) {
  ZTRY(dir, models::gigaam_dir(app.app_data_dir()));
  // A missing folder is no error: the partial archive may exist without it and is still removed
  // below.
  if (util::path_exists(dir)) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return std::unexpected(util::os_error_text(ec));
  }
  // The partial archive lies beside the folder, not in it, so remove_all does not reach it.
  return remove_file_if_present(dir.parent_path() / download::GIGAAM_ARCHIVE_PART_NAME);
}

CommandResult diarization_models_info(core::AppHandle& app) {
  return download::diarization_info_to_json(download::diarization_status(app.app_data_dir()));
}

CommandResult delete_diarization_models(core::AppHandle& app) {
  // The segmentation file serves only to find the folder that holds the models; it need not exist.
  ZTRY(model, models::diarization_model_path(app.app_data_dir(), models::SEGMENTATION_FILE));
  std::error_code ec;
  // remove_all reports no error for a missing folder, so no check comes first. Everything in the
  // folder goes, including files the catalogue does not name.
  fs::remove_all(model.parent_path(), ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  return nullptr;
}

CommandResult llm_info(core::AppHandle& app) {
  const fs::path data_dir = app.app_data_dir();
  // The settings are copied out so that the lock covers only their loading; the disk checks and
  // the search for the GPU runner follow without it.
  storage::Settings settings;
  {
    auto db = app.state().db.lock();
    if (!db) return std::unexpected(util::poisoned_lock_error());
    settings = storage::load_settings(**db, data_dir);
  }
  util::Json models = util::Json::array();
  for (const auto& model : models::llm_catalog()) models.push_back(llm_model_row(data_dir, model));
  util::Json info = util::Json::object();
  info["models"] = std::move(models);
  // The answer is the resolved model rather than the stored setting as it stands.
  info["selected"] = download::resolve_llm_model(data_dir, settings.llm_model);
  info["gpu"] = settings.gpu;
  info["gpuInstalled"] = summarize::find_gpu_llama(app).has_value();
  return info;
}

CommandResult delete_llm(core::AppHandle& app, const std::string& id) {
  // No unknown-model answer exists here: "abc" stands for qwen17b, so that model's file is the one
  // removed.
  ZTRY(path, models::llm_model_path(app.app_data_dir(), id));
  return remove_with_partial(path, download::part_path_for(path));
}

}  // namespace zaltrin::commands
