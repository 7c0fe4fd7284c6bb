#pragma once
// The model download tasks: each fetches one file through fetch_and_install, turns every report into
// an event of its family, ends with exactly one final event (run_download_task) and frees its registry
// key when it ends. They run on the thread that
// start_download gives them and take their address from the caller (the catalogue's in the commands).
//
// Per family:
//   Whisper      model:progress       part: <file>.part        stop reports carry the part's size
//   GGUF speech  transcribe:progress  part: <file>.gguf.part   a stop deletes the part
//   language     llm:progress         part: <file>.part
// A stop is a cancellation, a transfer failure or a digest that cannot be computed: the part stays
// (resumable) unless the family deletes it.
#include <expected>
#include <filesystem>
#include <functional>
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

// A GGUF speech model's temporary file: the destination with its extension replaced by "gguf.part".
std::filesystem::path transcribe_part_path(const std::filesystem::path& destination);

// head's keys, then "downloaded","total","state","error".
util::Json progress_payload(const util::Json& head, const DownloadReport& report);
// {"id": id}, the head of a catalogue model's events.
util::Json id_head(std::string_view id);

// How one family's task turns the download's reports into its events.
struct TaskFamily {
  std::string_view event;
  // The keys every event starts with: id_head(<catalogue id>); none for GigaAM.
  util::Json head = util::Json::object();
  bool stop_reports_part_size = false;
  bool stop_deletes_part = false;
};

// The events of one download task: every report of its download becomes one event of the family, and
// the task ends with exactly one final event ("done", "canceled" or "error"), so the front end always
// learns that it ended. The registry key is freed just before that event.
class TaskEvents {
 public:
  TaskEvents(core::AppHandle& app, const TaskFamily& family, DownloadRegistration& registration)
      : app_(app), family_(family), registration_(registration), head_(family.head) {}
  TaskEvents(const TaskEvents&) = delete;
  TaskEvents& operator=(const TaskEvents&) = delete;

  // The sink of a download into part: applies the family's rules for stops (they look at part) and
  // emits. A report after the final one is dropped. The object must outlive the sink.
  ProgressSink sink(const std::filesystem::path& part);
  // A task that downloads several files one after the other: the sink of one of them, whose events
  // start with head in place of the family's (so does a later end_with_error). Its "done" ends the task
  // only when it is the last file.
  ProgressSink file_sink(const std::filesystem::path& part, util::Json head, bool last);
  // Sends the final "error" event with text, unless a final event was sent already.
  void end_with_error(const std::string& text);
  // Ends the task without an event, unless a final event was sent already: it had nothing to download.
  void end_quietly();

 private:
  void emit(const DownloadReport& report, const std::filesystem::path& part, const util::Json& head,
            bool last);
  void end();

  core::AppHandle& app_;
  const TaskFamily& family_;
  DownloadRegistration& registration_;
  util::Json head_;
  bool ended_ = false;
};

// What a task does between its start and its final event: resolve its paths, download through
// events.sink(part). Its error text (a folder it could not resolve or make) becomes the final "error"
// event when the download sent none.
using TaskBody = std::function<std::expected<void, std::string>(TaskEvents& events)>;

// Runs body and then ends the family's events, whatever body did: returned, failed, or threw.
void run_download_task(core::AppHandle& app, const TaskFamily& family, DownloadRegistration& registration,
                       const TaskBody& body);

// destination and part come from download_model (the models folder exists).
void download_whisper_model_task(core::AppHandle& app, const models::WhisperModel& model,
                                 const DownloadSource& source, const std::filesystem::path& destination,
                                 const std::filesystem::path& part, DownloadRegistration& registration,
                                 const DownloadOptions& options = {});

// Into models/transcribe (created here); a failure to resolve it ends the task with an "error" event.
void download_transcribe_model_task(core::AppHandle& app, const models::TranscribeModel& model,
                                    const DownloadSource& source, DownloadRegistration& registration,
                                    const DownloadOptions& options = {});

// The entry of models::llm_model_by_id(id), into its file in the models folder (created with its parents); a
// failure to resolve or create it ends the task with an "error" event.
void download_llm_task(core::AppHandle& app, std::string_view id, const DownloadSource& source,
                       DownloadRegistration& registration, const DownloadOptions& options = {});

}  // namespace zaltrin::download
