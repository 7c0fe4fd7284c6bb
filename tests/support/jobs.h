#pragma once
// Test helpers for jobs: rows inserted directly, and an installed stand-in recognition model.
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "storage/db/database.h"

namespace zaltrin::test {

struct JobRow {
  std::string id;
  std::string status = "queued";
  int64_t created_at = 1;
  std::string source_path = "/recordings/a.wav";
  double progress = 0;
  std::optional<std::string> error_code;
  std::optional<int64_t> finished_at;
};

void insert_job(storage::Database& db, const JobRow& row);
void insert_job(core::AppState& state, const JobRow& row);

// Stores the transcript text of a job as it is (no check that it parses).
void insert_transcript(core::AppState& state, const std::string& job_id, const std::string& segments_json);

// A data folder made before the program starts: its database holds job `id` with the transcript in
// `language`, and the transcript's chunks.
void store_indexed_job(const std::filesystem::path& data_dir, const std::string& id,
                       const std::string& language, const std::string& segments_json);

// The status of one job, or "" when it has no row.
std::string job_status(core::AppState& state, const std::string& id);

// Creates an (empty) file for the default Whisper model so that the engine counts as ready.
void install_whisper_model(const std::filesystem::path& data_dir);

// A fresh data folder for a Whisper job on the CPU without diarization: the settings (recognition
// language `language`) and a queued job `id` for `recording`.
void queue_whisper_job(const std::filesystem::path& data_dir, const std::string& id,
                       const std::filesystem::path& recording, const std::string& language);

}  // namespace zaltrin::test
