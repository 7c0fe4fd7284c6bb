/*
 * Answers which model to use by matching ids against the catalogues and looking for installed
 * files. The Whisper readiness check goes through resolve_whisper_model unless the caller names a
 * model, so it judges the same model that the resolver reports.
 */
#include "download/model_choice.h"

#include <optional>

#include "models/catalog.h"
#include "storage/settings/settings_store.h"

namespace zaltrin::download {
namespace fs = std::filesystem;

bool is_engine_ready(storage::Database& db, const fs::path& data_dir, const storage::Settings& settings,
                     const std::optional<std::string>& whisper_model) {
  const std::string& engine = settings.engine;
  if (engine == "gigaam" || engine == "gigaam-ctc") {
    if (!models::gigaam_installed(data_dir)) return false;
    // Both engine names need the GigaAM installation; with gpu on, the "gigaam-ctc" transcribe
    // model must be there as well.
    return !settings.gpu || models::transcribe_model_installed(data_dir, "gigaam-ctc");
  }
  if (engine == "whisper") {
    auto model =
        models::whisper_model_by_id(whisper_model ? *whisper_model : resolve_whisper_model(db, data_dir));
    // An id outside the catalogue counts as not ready; no other model is tried.
    return model && models::whisper_file_installed(data_dir, model->file);
  }
  if (engine == "parakeet-v2" || engine == "parakeet-v3")
    return models::transcribe_model_installed(data_dir, engine);
  return false;
}

std::string resolve_whisper_model(storage::Database& db, const fs::path& data_dir) {
  const auto catalog = models::whisper_catalog();
  std::optional<std::string> fallback;
  if (auto stored = storage::get_setting(db, WHISPER_MODEL_KEY)) {
    if (auto model = models::whisper_model_by_id(*stored)) {
      if (models::whisper_file_installed(data_dir, model->file)) return *stored;
      // Reached only by a catalogue id whose file is missing; an unknown id leaves fallback empty.
      fallback = std::move(*stored);
    }
  }
  for (const auto& model : catalog) {
    if (models::whisper_file_installed(data_dir, model.file)) return std::string(model.id);
  }
  // front() needs a catalogue with at least one entry.
  return fallback.value_or(std::string(catalog.front().id));
}

std::string resolve_llm_model(const fs::path& data_dir, std::string_view configured_id) {
  // Takes the id from the catalogue entry, so the result is a catalogue id whatever was
  // configured.
  const std::string configured(models::llm_model_by_id(configured_id).id);
  if (models::llm_model_installed(data_dir, configured_id)) return configured;
  for (const auto& model : models::llm_catalog()) {
    if (models::llm_model_installed(data_dir, model.id)) return std::string(model.id);
  }
  return configured;
}

}  // namespace zaltrin::download
