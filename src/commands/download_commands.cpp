/*
 * Turns a front-end request for a model into a background download or a cancel. A download command
 * answers null at once when its model is already in place; otherwise it hands start a key and a
 * closure that runs the family's task. The key is what joins the two halves: a cancel command has
 * to build the same key as its download, or the running task is not reached. Errors met before the
 * task starts are the command's answer, while the outcome of the task itself is not part of it.
 */
#include "commands/download_commands.h"

#include "commands/call.h"
#include "download/diarization_models.h"
#include "download/download_tasks.h"
#include "download/gigaam.h"
#include "download/registry.h"
#include "models/catalog.h"
#include "util/paths.h"

namespace zaltrin::commands {
namespace {

namespace fs = std::filesystem;

CommandResult unknown_model() {
  return std::unexpected(std::string(UNKNOWN_MODEL));
}

// Registers key and starts task; null once started.
CommandResult start(core::AppHandle& app, std::string key, download::DownloadTask task) {
  // Only a refusal to register or start the download is answered here; null means it has begun,
  // not that it has finished.
  if (auto started = download::start_download(app, std::move(key), std::move(task)); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return nullptr;
}

}  // namespace

CommandResult download_model(core::AppHandle& app, const std::string& id) {
  const auto model = models::whisper_model_by_id(id);
  if (!model) return unknown_model();
  ZTRY(dir, models::models_dir(app.app_data_dir()));
  // delete_model derives the partial file's name from the final path in the same way, so the two
  // must change together.
  const fs::path destination = dir / model->file;
  const fs::path part = download::part_path_for(destination);
  // The final path alone decides; the partial file does not count as installed.
  if (util::path_exists(destination)) return nullptr;
  // The task runs on after this call returns, so the closure copies the catalogue entry and both
  // paths. app is held by reference and must outlive the task.
  return start(app, id,
               [&app, model = *model, destination, part](download::DownloadRegistration& registration) {
                 download::download_whisper_model_task(app, model, download::whisper_source(model),
                                                       destination, part, registration);
               });
}

CommandResult cancel_model_download(core::AppHandle& app, const std::string& id) {
  // The id is not looked up, so an unknown one is answered null like a known one.
  download::cancel_download(app, id);
  return nullptr;
}

CommandResult download_transcribe_model(core::AppHandle& app, const std::string& id) {
  const auto model = models::transcribe_model_by_id(id);
  if (!model) return unknown_model();
  ZTRY(path, models::transcribe_model_path(app.app_data_dir(), model->file));
  if (util::path_exists(path)) return nullptr;
  // The prefixed key keeps this family apart from Whisper, whose key is the bare id: id "x" gives
  // "transcribe:x" here and "x" there.
  return start(app, download::transcribe_download_key(id),
               [&app, model = *model](download::DownloadRegistration& registration) {
                 download::download_transcribe_model_task(app, model, download::transcribe_source(model),
                                                          registration);
               });
}

CommandResult cancel_transcribe_download(core::AppHandle& app, const std::string& id) {
  download::cancel_download(app, download::transcribe_download_key(id));
  return nullptr;
}

CommandResult download_llm(core::AppHandle& app, const std::string& id) {
  const models::LlmModel& model = models::llm_model_by_id(id);
  if (models::llm_model_installed(app.app_data_dir(), id)) return nullptr;
  // model refers to the catalogue entry, not to a local copy, so the closure may keep the
  // reference only as long as that entry stays alive.
  return start(app, download::llm_download_key(model.id),
               [&app, &model](download::DownloadRegistration& registration) {
                 download::download_llm_task(app, model.id, download::llm_source(model), registration);
               });
}

CommandResult cancel_llm_download(core::AppHandle& app, const std::string& id) {
  // The id is resolved as in download_llm: "abc" stands for qwen17b and cancels "llm:qwen17b", the
  // key its download registered.
  download::cancel_download(app, download::llm_download_key(models::llm_model_by_id(id).id));
  return nullptr;
}

CommandResult download_gigaam(core::AppHandle& app) {
  if (models::gigaam_installed(app.app_data_dir())) return nullptr;
  return start(app, std::string(download::GIGAAM_DOWNLOAD_KEY),
               [&app](download::DownloadRegistration& registration) {
                 download::download_gigaam_task(app, download::gigaam_source(), registration);
               });
}

CommandResult cancel_gigaam_download(core::AppHandle& app) {
  download::cancel_download(app, download::GIGAAM_DOWNLOAD_KEY);
  return nullptr;
}

CommandResult download_diarization_models(core::AppHandle& app) {
  if (models::diarization_models_installed(app.app_data_dir())) return nullptr;
  return start(app, std::string(download::DIARIZATION_DOWNLOAD_KEY),
               [&app](download::DownloadRegistration& registration) {
                 download::download_diarization_task(app, download::diarization_sources(), registration);
               });
}

CommandResult cancel_diarization_download(core::AppHandle& app) {
  download::cancel_download(app, download::DIARIZATION_DOWNLOAD_KEY);
  return nullptr;
}

}  // namespace zaltrin::commands
