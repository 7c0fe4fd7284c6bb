/*
 * Lays a job's own language and model, two columns of its row in jobs, over the stored settings.
 * The settings receive only the engine derived from the model's id; which Whisper model was meant
 * is asked separately through whisper_model_of.
 */
#include "storage/settings/job_recognition.h"

#include <array>

#include "models/catalog.h"
#include "storage/db/row_reader.h"
#include "util/try.h"

namespace zaltrin::storage {

bool is_recognition_language(std::string_view language) {
  constexpr std::array<std::string_view, 3> LANGUAGES = {"ru", "en", "auto"};
  return std::ranges::find(LANGUAGES, language) != LANGUAGES.end();
}

std::optional<std::string> engine_of_model(std::string_view model_id) {
  // Every Whisper model shares one engine name, so the id cannot be recovered from the engine.
  if (models::whisper_model_by_id(model_id)) return "whisper";
  if (models::transcribe_model_by_id(model_id) || model_id == models::GIGAAM_ID) return std::string(model_id);
  return std::nullopt;
}

void apply_job_recognition(Settings& settings, const JobRecognition& recognition) {
  if (recognition.language) settings.language = *recognition.language;
  // An id that names no known model leaves the settings' engine standing, without an error.
  if (recognition.model)
    if (auto engine = engine_of_model(*recognition.model)) settings.engine = std::move(*engine);
}

std::optional<std::string> whisper_model_of(const JobRecognition& recognition) {
  if (!recognition.model || !models::whisper_model_by_id(*recognition.model)) return std::nullopt;
  return recognition.model;
}

DbResult<JobRecognition> load_job_recognition(Database& db, std::string_view job_id) {
  ZTRY(stmt, db.prepare("SELECT recognition_language, recognition_model FROM jobs WHERE id = ?1"));
  stmt.bind(1, job_id);
  ZTRY(row, stmt.step());
  JobRecognition recognition;
  if (!row) return recognition;
  RowReader in(stmt);
  in.opt_text(0, recognition.language);
  in.opt_text(1, recognition.model);
  if (in.error()) return std::unexpected(*in.error());
  return recognition;
}

DbResult<void> store_job_recognition(Database& db, std::string_view job_id,
                                     const JobRecognition& recognition) {
  // Both columns are written each time, so a value left out replaces the one stored before. To
  // change one alone, load the pair first.
  ZCHECK(db.execute("UPDATE jobs SET recognition_language = ?1, recognition_model = ?2 WHERE id = ?3",
                    recognition.language, recognition.model, job_id));
  return {};
}

}  // namespace zaltrin::storage
