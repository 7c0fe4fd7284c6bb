/*
 * Runs model downloads as tasks and turns their reports into application events. Each task
 * function describes its event family, then hands run_download_task a body that resolves paths and
 * calls fetch_and_install with a sink from TaskEvents. Reports pass through TaskEvents::emit,
 * which applies the family's rules for the temporary file and sends the event. The ended_ flag,
 * shared by the sinks and the closing calls, lets one final event through and drops what follows.
 */
#include "download/download_tasks.h"

#include <system_error>

#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"

namespace zaltrin::download {
namespace {

namespace fs = std::filesystem;

// A cancellation, a transfer failure or a digest that could not be computed: the part was kept.
bool is_stop(const DownloadReport& report) {
  // A mismatch or a failed install is not a stop, nor is an error without a failure kind, such as
  // the one from end_with_error.
  if (report.state == DownloadState::Canceled) return true;
  return report.state == DownloadState::Error &&
         (report.failure == DownloadFailure::Transfer || report.failure == DownloadFailure::Digest);
}

// The download's failure, already reported, as the task's outcome.
std::expected<void, std::string> outcome_of(std::expected<void, DownloadError> installed) {
  // Keeps only the text; the sink has already seen the failure kind. A canceled download arrives
  // here as success.
  if (!installed) return std::unexpected(std::move(installed.error().text));
  return {};
}

}  // namespace

fs::path transcribe_part_path(const fs::path& destination) {
  // Only the last extension is replaced: speech.gguf becomes speech.gguf.part.
  return fs::path(destination).replace_extension("gguf.part");
}

DownloadSource whisper_source(const models::WhisperModel& model) {
  return {models::whisper_model_url(model), std::string(model.sha256)};
}

DownloadSource transcribe_source(const models::TranscribeModel& model) {
  return {std::string(model.url), std::string(model.sha256)};
}

DownloadSource llm_source(const models::LlmModel& model) {
  return {std::string(model.url), std::string(model.sha256)};
}

// The four keys are present in every payload, with null for an unknown total or no error. The
// failure kind is not sent, and a key of the same name in head would be overwritten.
util::Json progress_payload(const util::Json& head, const DownloadReport& report) {
  util::Json payload = head;
  payload["downloaded"] = report.downloaded;
  payload["total"] = report.total ? util::Json(*report.total) : util::Json(nullptr);
  payload["state"] = state_text(report.state);
  payload["error"] = report.error ? util::Json(*report.error) : util::Json(nullptr);
  return payload;
}

util::Json id_head(std::string_view id) {
  util::Json head = util::Json::object();
  head["id"] = id;
  return head;
}

ProgressSink TaskEvents::sink(const fs::path& part) {
  // Copies part but keeps a pointer to this object. As the sink of a single file, its "done" ends
  // the task.
  return [this, part](const DownloadReport& report) { emit(report, part, family_.head, true); };
}

ProgressSink TaskEvents::file_sink(const fs::path& part, util::Json head, bool last) {
  // Stored before head is moved into the sink, so a later end_with_error names the file that was
  // in progress.
  head_ = head;
  return [this, part, head = std::move(head), last](const DownloadReport& report) {
    emit(report, part, head, last);
  };
}

void TaskEvents::end_with_error(const std::string& text) {
  // Without a failure kind this is no stop, so the empty path is never measured or deleted.
  emit(DownloadReport{0, std::nullopt, DownloadState::Error, text, std::nullopt}, {}, head_, true);
}

void TaskEvents::end_quietly() {
  if (!ended_) end();
}

void TaskEvents::end() {
  ended_ = true;
  registration_.release();
}

void TaskEvents::emit(const DownloadReport& report, const fs::path& part, const util::Json& head, bool last) {
  if (ended_) return;
  // A copy, because the count may be replaced below while the report itself is const.
  DownloadReport event = report;
  if (is_stop(report)) {
    if (family_.stop_reports_part_size) {
      // The size must be read before the deletion below. A cancellation arrives with a count of 0;
      // with 4096 bytes in the file the event says 4096, or 0 if the size cannot be read.
      std::error_code ec;
      const auto size = fs::file_size(part, ec);
      event.downloaded = ec ? 0 : size;
    }
    if (family_.stop_deletes_part) {
      std::error_code ignored;
      fs::remove(part, ignored);
    }
  }
  // With last false, a "done" is emitted but leaves the task open for the next file, while a
  // cancellation or an error ends it at once. The key is released before the event goes out, so a
  // listener that reacts by starting the download again finds it free.
  if (is_final(report.state) && (last || report.state != DownloadState::Done)) end();
  app_.emit(family_.event, progress_payload(head, event));
}

void run_download_task(core::AppHandle& app, const TaskFamily& family, DownloadRegistration& registration,
                       const TaskBody& body) {
  TaskEvents events(app, family, registration);
  std::expected<void, std::string> outcome;
  // Turns an exception derived from std::exception into an error text, so that the task still ends
  // with an event.
  try {
    outcome = body(events);
  } catch (const std::exception& error) {
    util::logger(DOWNLOAD_LOG_TARGET).error("download {} failed: {}", registration.key(), error.what());
    outcome = std::unexpected(std::string(error.what()));
  }
  // A download that ended reported it already; this closes a task that never got that far.
  events.end_with_error(outcome ? std::string("the download ended without a result") : outcome.error());
}

void download_whisper_model_task(core::AppHandle& app, const models::WhisperModel& model,
                                 const DownloadSource& source, const fs::path& destination,
                                 const fs::path& part, DownloadRegistration& registration,
                                 const DownloadOptions& options) {
  // The two flags: a stop reports the size of the part, and the part is kept for resuming.
  const TaskFamily family{MODEL_PROGRESS_EVENT, id_head(model.id), true, false};
  // Capturing by reference works because run_download_task calls the body before it returns.
  run_download_task(app, family, registration, [&](TaskEvents& events) -> std::expected<void, std::string> {
    return outcome_of(fetch_and_install(source.url, source.sha256, destination, part, registration.cancel(),
                                        events.sink(part), options));
  });
}

void download_transcribe_model_task(core::AppHandle& app, const models::TranscribeModel& model,
                                    const DownloadSource& source, DownloadRegistration& registration,
                                    const DownloadOptions& options) {
  // A stop deletes the part here, so the next attempt starts from zero and the event keeps the
  // count of the report.
  const TaskFamily family{TRANSCRIBE_PROGRESS_EVENT, id_head(model.id), false, true};
  run_download_task(app, family, registration, [&](TaskEvents& events) -> std::expected<void, std::string> {
    // Resolved inside the body, so that a failure becomes the final "error" event.
    ZTRY(destination, models::transcribe_model_path(app.app_data_dir(), model.file));
    const fs::path part = transcribe_part_path(destination);
    return outcome_of(fetch_and_install(source.url, source.sha256, destination, part, registration.cancel(),
                                        events.sink(part), options));
  });
}

void download_llm_task(core::AppHandle& app, std::string_view id, const DownloadSource& source,
                       DownloadRegistration& registration, const DownloadOptions& options) {
  const models::LlmModel& model = models::llm_model_by_id(id);
  // With both flags off the part stays, and a stop event carries the downloader's own count, which
  // is 0 for cancellations and errors.
  const TaskFamily family{LLM_PROGRESS_EVENT, id_head(model.id), false, false};
  run_download_task(app, family, registration, [&](TaskEvents& events) -> std::expected<void, std::string> {
    ZTRY(destination, models::llm_model_path(app.app_data_dir(), model.id));
    std::error_code ec;
    // An existing folder is no error; ec is set only when the path could not be made.
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(util::os_error_text(ec));
    const fs::path part = part_path_for(destination);
    return outcome_of(fetch_and_install(source.url, source.sha256, destination, part, registration.cancel(),
                                        events.sink(part), options));
  });
}

}  // namespace zaltrin::download
