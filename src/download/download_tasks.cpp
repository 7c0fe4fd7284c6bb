#include "download/download_tasks.h"

#include <system_error>

namespace zaltrin::download {
namespace {

namespace fs = std::filesystem;

void emit_progress(core::AppHandle& app, std::string_view event, std::optional<std::string_view> id,
                   const DownloadReport& report) {
  app.emit(event, download_progress_json(id, report));
}

// A cancellation, a transfer failure or a digest that could not be computed: the part was kept.
bool is_stop(const DownloadReport& report) {
  if (report.state == DownloadState::Canceled) return true;
  return report.state == DownloadState::Error &&
         (report.failure == DownloadFailure::Transfer || report.failure == DownloadFailure::Digest);
}

}  // namespace

DownloadSource whisper_source(const models::WhisperModel& model) {
  return {models::whisper_model_url(model), std::string(model.sha256)};
}

DownloadSource transcribe_source(const models::TranscribeModel& model) {
  return {std::string(model.url), std::string(model.sha256)};
}

DownloadSource llm_source(const models::LlmModel& model) {
  return {std::string(model.url), std::string(model.sha256)};
}

util::Json download_progress_json(std::optional<std::string_view> id, const DownloadReport& report) {
  util::Json payload = util::Json::object();
  if (id) payload["id"] = *id;
  payload["downloaded"] = report.downloaded;
  payload["total"] = report.total ? util::Json(*report.total) : util::Json(nullptr);
  payload["state"] = state_text(report.state);
  payload["error"] = report.error ? util::Json(*report.error) : util::Json(nullptr);
  return payload;
}

void emit_model_progress(core::AppHandle& app, std::string_view id, const DownloadReport& report) {
  emit_progress(app, MODEL_PROGRESS_EVENT, id, report);
}

void emit_transcribe_progress(core::AppHandle& app, std::string_view id, const DownloadReport& report) {
  emit_progress(app, TRANSCRIBE_PROGRESS_EVENT, id, report);
}

void emit_llm_progress(core::AppHandle& app, std::string_view id, const DownloadReport& report) {
  emit_progress(app, LLM_PROGRESS_EVENT, id, report);
}

void emit_gigaam_progress(core::AppHandle& app, const DownloadReport& report) {
  emit_progress(app, GIGAAM_PROGRESS_EVENT, std::nullopt, report);
}

ProgressSink task_sink(core::AppHandle& app, const TaskFamily& family, const fs::path& part,
                       DownloadRegistration& registration) {
  return [&app, &family, &part, &registration](const DownloadReport& report) {
    DownloadReport event = report;
    if (is_stop(report)) {
      if (family.stop_reports_part_size) {
        std::error_code ec;
        const auto size = fs::file_size(part, ec);
        event.downloaded = ec ? 0 : size;
      }
      if (family.stop_deletes_part) {
        std::error_code ignored;
        fs::remove(part, ignored);
      }
    }
    if (is_final(report.state)) registration.release();
    std::optional<std::string_view> id;
    if (family.id) id = *family.id;
    emit_progress(app, family.event, id, event);
  };
}

void download_whisper_model_task(core::AppHandle& app, const models::WhisperModel& model,
                                 const DownloadSource& source, const fs::path& destination,
                                 const fs::path& part, DownloadRegistration& registration,
                                 const DownloadOptions& options) {
  const TaskFamily family{MODEL_PROGRESS_EVENT, std::string(model.id), true, false};
  const ProgressSink sink = task_sink(app, family, part, registration);
  (void)fetch_and_install(source.url, source.sha256, destination, part, registration.cancel(), sink, options);
}

void download_transcribe_model_task(core::AppHandle& app, const models::TranscribeModel& model,
                                    const DownloadSource& source, DownloadRegistration& registration,
                                    const DownloadOptions& options) {
  auto destination = models::transcribe_model_path(app.app_data_dir(), model.file);
  if (!destination) return;
  const fs::path part = fs::path(*destination).replace_extension("gguf.part");
  const TaskFamily family{TRANSCRIBE_PROGRESS_EVENT, std::string(model.id), false, true};
  const ProgressSink sink = task_sink(app, family, part, registration);
  (void)fetch_and_install(source.url, source.sha256, *destination, part, registration.cancel(), sink,
                          options);
}

void download_llm_task(core::AppHandle& app, std::string_view id, const DownloadSource& source,
                       DownloadRegistration& registration, const DownloadOptions& options) {
  const models::LlmModel& model = models::llm_model_by_id(id);
  auto destination = models::llm_model_path(app.app_data_dir(), model.id);
  if (!destination) return;
  std::error_code ec;
  fs::create_directories(destination->parent_path(), ec);
  if (ec) return;
  const fs::path part = part_path_for(*destination);
  const TaskFamily family{LLM_PROGRESS_EVENT, std::string(model.id), false, false};
  const ProgressSink sink = task_sink(app, family, part, registration);
  (void)fetch_and_install(source.url, source.sha256, *destination, part, registration.cancel(), sink,
                          options);
}

}  // namespace zaltrin::download
