#pragma once
// The recognition a job asked for in place of the settings (jobs.recognition_language and
// jobs.recognition_model, given when a terminal command adds it with --language and --model). A value
// left out is the settings' value when the job runs, so a job the window adds follows the settings as
// they stand then; the settings themselves are never changed for a job.
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/database.h"
#include "storage/settings/settings.h"

namespace zaltrin::storage {

struct JobRecognition {
  std::optional<std::string> language;  // "ru", "en" or "auto"
  // A recognition model's id as the models' list names it: a Whisper model's ("turbo-q5", "turbo",
  // "large"), "gigaam-ctc", "parakeet-v2", "parakeet-v3" or "gigaam".
  std::optional<std::string> model;
  bool operator==(const JobRecognition&) const = default;
};

// The languages a job may ask for.
bool is_recognition_language(std::string_view language);

// The settings' engine that runs the model of that id ("whisper" for a Whisper model, else the id
// itself); none for an id that names no recognition model.
std::optional<std::string> engine_of_model(std::string_view model_id);

// The settings a job runs with: the stored ones with the job's own language and the engine of its own
// model in their place.
void apply_job_recognition(Settings& settings, const JobRecognition& recognition);

// The Whisper model the job asked for; none when it asked for no model or for another engine's.
std::optional<std::string> whisper_model_of(const JobRecognition& recognition);

// The job's own recognition; none of either for a job without (or an unknown id).
[[nodiscard]] DbResult<JobRecognition> load_job_recognition(Database& db, std::string_view job_id);

// Gives the job its own recognition (none of either: the settings').
[[nodiscard]] DbResult<void> store_job_recognition(Database& db, std::string_view job_id,
                                                   const JobRecognition& recognition);

}  // namespace zaltrin::storage
