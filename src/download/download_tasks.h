#pragma once
// The model download tasks: each fetches one file through fetch_and_install, turns every report into
// an event of its family and frees its registry key when it ends. They run on the thread that
// start_download gives them and take their address from the caller (the catalogue's in the commands).
//
// Per family:
//   Whisper      model:progress       part: <file>.part        stop reports carry the part's size
//   GGUF speech  transcribe:progress  part: <file>.gguf.part   a stop deletes the part
//   language     llm:progress         part: <file>.part
// A stop is a cancellation, a transfer failure or a digest that cannot be computed: the part stays
// (resumable) unless the family deletes it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "download/download_file.h"
#include "download/registry.h"
#include "models/catalog.h"

namespace zaltrin::download {

inline constexpr std::string_view MODEL_PROGRESS_EVENT = "model:progress";
inline constexpr std::string_view TRANSCRIBE_PROGRESS_EVENT = "transcribe:progress";
inline constexpr std::string_view LLM_PROGRESS_EVENT = "llm:progress";
inline constexpr std::string_view GIGAAM_PROGRESS_EVENT = "gigaam:progress";

// Where a file comes from and the digest it must have.
struct DownloadSource {
  std::string url;
  std::string sha256;
};

DownloadSource whisper_source(const models::WhisperModel& model);
DownloadSource transcribe_source(const models::TranscribeModel& model);
DownloadSource llm_source(const models::LlmModel& model);

// {"id","downloaded","total","state","error"}; without "id" when id is none (GigaAM).
util::Json download_progress_json(std::optional<std::string_view> id, const DownloadReport& report);

void emit_model_progress(core::AppHandle& app, std::string_view id, const DownloadReport& report);
void emit_transcribe_progress(core::AppHandle& app, std::string_view id, const DownloadReport& report);
void emit_llm_progress(core::AppHandle& app, std::string_view id, const DownloadReport& report);
void emit_gigaam_progress(core::AppHandle& app, const DownloadReport& report);

// How one family's task turns the download's reports into its events.
struct TaskFamily {
  std::string_view event;
  std::optional<std::string> id;  // the catalogue id in every event; none for GigaAM
  bool stop_reports_part_size = false;
  bool stop_deletes_part = false;
};

// The progress sink of a task: applies the family's rules for stops, frees the registry key just
// before a final report, and emits. The references must outlive the sink.
ProgressSink task_sink(core::AppHandle& app, const TaskFamily& family, const std::filesystem::path& part,
                       DownloadRegistration& registration);

// destination and part come from download_model (the models folder exists).
void download_whisper_model_task(core::AppHandle& app, const models::WhisperModel& model,
                                 const DownloadSource& source, const std::filesystem::path& destination,
                                 const std::filesystem::path& part, DownloadRegistration& registration,
                                 const DownloadOptions& options = {});

// Into models/transcribe (created here); a failure to resolve it ends the task without an event.
void download_transcribe_model_task(core::AppHandle& app, const models::TranscribeModel& model,
                                    const DownloadSource& source, DownloadRegistration& registration,
                                    const DownloadOptions& options = {});

// The entry of models::llm_model_by_id(id), into its file in the models folder (created with its parents); a
// failure to resolve or create it ends the task without an event.
void download_llm_task(core::AppHandle& app, std::string_view id, const DownloadSource& source,
                       DownloadRegistration& registration, const DownloadOptions& options = {});

}  // namespace zaltrin::download
