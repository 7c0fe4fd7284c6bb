// zaltrin transcribe: the recordings become jobs of the queue (the import's rules), the command follows
// them until each has ended and writes the exports of those that are done.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "cli/dispatch.h"
#include "cli/progress.h"
#include "cli/verbs.h"
#include "commands/db_access.h"
#include "commands/export_command.h"
#include "download/model_choice.h"
#include "storage/settings/job_recognition.h"
#include "storage/settings/settings.h"
#include "storage/settings/settings_store.h"
#include "util/try.h"
#include "worker/import/import.h"

namespace zaltrin::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often the command looks at the queue while it waits.
constexpr auto POLL_INTERVAL = 200ms;

// The wall clock is needed here, not a steady one, because Progress subtracts a job's startedAt in
// Unix milliseconds from this value.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A null or another type gives empty text instead of an exception, so optional fields of a job can
// be read without a check.
std::string text_of(const util::Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// The recordings that the arguments stand for, or the first argument's problem.
std::expected<std::vector<std::string>, std::string> recordings_of(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!fs::exists(status)) return std::unexpected(fmt::format("{}: no such file or folder", path));
    // The list is shared by all the arguments, so a folder without recordings shows only in that
    // the size did not grow.
    const size_t before = files.size();
    if (!fs::is_directory(status) && !worker::is_audio_file(path))
      return std::unexpected(fmt::format("{}: not a recording (wav, mp3, m4a, ogg, flac)", path));
    worker::expand_audio_paths(path, files);
    if (files.size() == before) return std::unexpected(fmt::format("{}: no recordings in this folder", path));
  }
  // unique drops adjacent duplicates only, so the list has to be sorted first. Naming both a
  // folder and a recording inside it would otherwise leave the same path twice.
  std::ranges::sort(files);
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

// What check_input needs to accept or refuse the command, worked out from the settings after the
// command's overrides and not from the stored ones alone.
struct RunSettings {
  storage::Settings settings;  // with the command's --language and --model in place
  bool engine_ready = false;
  std::string model;  // the recognition model the engine would use
};

// The settings as the command's new jobs will run with them.
std::expected<RunSettings, std::string> read_settings(core::AppHandle& app,
                                                      const storage::JobRecognition& recognition) {
  ZTRY(db, commands::lock_db(app.state()));
  RunSettings read;
  read.settings = storage::load_settings(*db, app.app_data_dir());
  // The overrides go in before the readiness check, so that the check concerns the engine the
  // command asks for and not the one stored.
  storage::apply_job_recognition(read.settings, recognition);
  const auto whisper_model = storage::whisper_model_of(recognition);
  read.engine_ready = download::is_engine_ready(*db, app.app_data_dir(), read.settings, whisper_model);
  // An engine other than whisper stands for its own model, so "gigaam" yields "gigaam". For
  // whisper the model named by the command wins, and the stored choice is resolved only when none
  // was named.
  read.model = read.settings.engine != "whisper" ? read.settings.engine
               : whisper_model                   ? *whisper_model
                                                 : download::resolve_whisper_model(*db, app.app_data_dir());
  return read;
}

storage::JobRecognition recognition_of(const Invocation& invocation) {
  return {invocation.language, invocation.model};
}

std::string missing_model_text(const RunSettings& read) {
  // With no engine chosen there is no name to put into the second message, so this case gets
  // general advice.
  if (read.settings.engine.empty())
    return "no recognition model is installed: download one in the window (Settings, Models) or import a "
           "model pack; 'zaltrin models' lists the models";
  return fmt::format(
      "the recognition model '{}' of the engine '{}' is not installed: download it in the window (Settings, "
      "Models) or import a model pack; 'zaltrin models' lists the models",
      read.model, read.settings.engine);
}

// The stored seconds of recognition per second of audio for the configuration in use, when known.
std::optional<double> stored_rtf(core::AppHandle& app) {
  auto info = call_command(app, "runtime_info");
  if (!info) return std::nullopt;
  // The first key that holds a number wins. A failed call or two missing values only cost the
  // early estimate of the time left, so neither is reported as an error.
  for (const char* key : {"asrRtfSeq", "asrRtfPar"})
    if ((*info)[key].is_number()) return (*info)[key].get<double>();
  return std::nullopt;
}

// One followed recording.
struct Followed {
  std::string id;
  std::string name;
  // While this is set, look_at takes a failed or canceled status for the old result and ignores
  // it. It is cleared when the job is seen running or when the queue has accepted the start.
  bool restart = false;  // it had failed or was canceled before this command: started again
  // Set once from the first status and not updated later; it decides which jobs get a speaker
  // count.
  bool to_run = false;   // not done nor running when the command began
  bool ended = false;
  // Begins with the job's id and name; the status and the exports or the error are added when the
  // recording ends.
  util::Json outcome;  // the --json record
};

// One run of the command. run() calls the steps in a fixed order: check_input fills the settings,
// files, formats and folder; add_recordings fills followed_; set_speakers adjusts jobs before
// anything is started; follow() polls until each followed job has ended. It keeps references to
// its arguments, so it must not outlive the call that made it.
class TranscribeRun {
 public:
  TranscribeRun(core::AppHandle& app, const Invocation& invocation, Terminal& terminal,
                const std::atomic<bool>& stop)
      : app_(app), invocation_(invocation), terminal_(terminal), stop_(stop) {}

  int run();

 private:
  // For this step and the next, a value is the exit code to leave with, the message having been
  // printed already; nullopt means go on.
  std::optional<int> check_input();
  std::optional<int> add_recordings();
  void set_speakers();
  int follow();
  int stopped();
  std::optional<std::string> start_waiting_jobs(const util::Json& queue);
  void look_at(Followed& followed, const util::Json* job);
  void export_done(Followed& followed);
  void ended(Followed& followed, const std::string& status, const std::string& line);
  std::expected<util::Json, std::string> queue();
  int finish(int code);

  core::AppHandle& app_;
  const Invocation& invocation_;
  Terminal& terminal_;
  const std::atomic<bool>& stop_;
  RunSettings settings_;
  std::vector<std::string> files_;
  std::vector<std::string> formats_;
  std::string folder_;
  std::vector<Followed> followed_;
  util::Json skipped_ = util::Json::array();
  // Set by a failed, canceled or removed job and by a failed export; together with skipped_ it
  // decides the exit code in follow().
  bool some_failed_ = false;
  // Empty until run() fills it, since its rtf takes a call to the app. ended(), look_at() and
  // stopped() use it without a check, so it has to be set before follow() begins.
  std::optional<Progress> progress_;
};

// All the checks come before the first change to the queue, so a refused command leaves no jobs
// behind.
std::optional<int> TranscribeRun::check_input() {
  std::vector<std::string> paths;
  for (const auto& operand : invocation_.operands) paths.push_back(absolute_path(operand, terminal_));
  auto files = recordings_of(paths);
  if (!files) return fail(terminal_, EXIT_USAGE, files.error());
  files_ = std::move(*files);
  if (invocation_.model && !storage::engine_of_model(*invocation_.model))
    return fail(terminal_, EXIT_USAGE,
                fmt::format("unknown model '{}': 'zaltrin models' lists the models", *invocation_.model));
  auto settings = read_settings(app_, recognition_of(invocation_));
  if (!settings) return fail(terminal_, EXIT_SOME_FAILED, settings.error());
  settings_ = std::move(*settings);
  formats_ = invocation_.formats;
  // The command's formats win over those of the automatic export in the settings; when both are
  // empty the result is a single txt file.
  if (formats_.empty()) formats_ = settings_.settings.auto_export_formats;
  if (formats_.empty()) formats_ = {"txt"};
  folder_ = output_folder(invocation_, settings_.settings.output_dir, terminal_);
  if (auto problem = output_folder_problem(folder_)) return fail(terminal_, EXIT_USAGE, *problem);
  if (!settings_.engine_ready) return fail(terminal_, EXIT_USAGE, missing_model_text(settings_));
  return std::nullopt;
}

std::expected<util::Json, std::string> TranscribeRun::queue() {
  return call_command(app_, "list_jobs");
}

// Adds the recordings and picks the jobs to follow: the new ones, and those a recording already had.
std::optional<int> TranscribeRun::add_recordings() {
  auto before = queue();
  if (!before) return fail(terminal_, EXIT_SOME_FAILED, before.error());
  std::set<std::string> known;
  // The ids from before the import let the code below tell new jobs from those already in the
  // queue.
  for (const auto& job : (*before)["jobs"]) known.insert(text_of(job["id"]));
  util::Json add_args{{"paths", files_}};
  // The optional keys are added only when the command gave them, so an absent key stays distinct
  // from a chosen value.
  if (invocation_.copy) add_args["copy"] = *invocation_.copy;
  if (invocation_.language) add_args["language"] = *invocation_.language;
  if (invocation_.model) add_args["model"] = *invocation_.model;
  auto added = call_command(app_, "add_paths", std::move(add_args));
  if (!added)
    return fail(terminal_, EXIT_SOME_FAILED, fmt::format("cannot add the recordings: {}", added.error()));
  for (const auto& skipped : (*added)["skipped"]) {
    terminal_.err(fmt::format("{}: skipped ({})\n", text_of(skipped["name"]), text_of(skipped["reason"])));
    skipped_.push_back(skipped);
  }
  auto after = queue();
  if (!after) return fail(terminal_, EXIT_SOME_FAILED, after.error());
  const std::set<std::string> files(files_.begin(), files_.end());
  std::set<std::string> names;  // a copy into the storage folder keeps the recording's name
  for (const auto& file : files_) names.insert(fs::path(file).filename().string());
  for (const auto& job : (*after)["jobs"]) {
    const std::string id = text_of(job["id"]);
    // A job belongs to this command when its path is one of the files, whether new or old. A
    // copied recording has another path, so a new job may also match by name: /rec/a.wav stored
    // elsewhere is still shown as a.wav. The name alone is not enough for a known job, since an
    // older a.wav from another folder would then be followed.
    const bool ours = files.contains(text_of(job["sourcePath"])) ||
                      (!known.contains(id) && names.contains(job_shown_name(job)));
    if (!ours) continue;  // another import's job, the window's meanwhile
    const std::string status = text_of(job["status"]);
    // The values follow the member order of Followed. A failed job gets restart and to_run both
    // true, a queued one only to_run, and a done one neither, so that the first pass of follow()
    // goes straight to its exports.
    followed_.push_back({id, job_shown_name(job), status == "failed" || status == "canceled",
                         status != "done" && status != "running", false,
                         util::Json{{"jobId", id}, {"name", job_shown_name(job)}}});
    if (known.contains(id) && followed_.back().to_run && (invocation_.language || invocation_.model))
      terminal_.err(
          fmt::format("{}: already in the queue: it keeps the language and model it was added with\n",
                      followed_.back().name));
  }
  return std::nullopt;
}

// The one place where a recording is closed. Later passes skip it, so its outcome and its last
// line are written once.
void TranscribeRun::ended(Followed& followed, const std::string& status, const std::string& line) {
  followed.ended = true;
  followed.outcome["status"] = status;
  progress_->finished(followed.name, line);
}

// Writes the exports of a job that is done; their paths follow its last progress line, so that on a
// terminal no path lands on a line being redrawn.
void TranscribeRun::export_done(Followed& followed) {
  // A format that fails does not stop the others. The status stays "done" because the
  // transcription itself succeeded; the failure goes into the outcome's error and, through
  // some_failed_, into the exit code.
  util::Json written = util::Json::array();
  std::string failure;
  for (const auto& format : formats_) {
    auto path = commands::export_job_into(app_, followed.id, format, labels_language(terminal_), folder_);
    if (!path) {
      failure = fmt::format("cannot export as {}: {}", format, path.error());
      continue;
    }
    written.push_back(*path);
  }
  followed.outcome["exports"] = written;
  if (!failure.empty()) {
    some_failed_ = true;
    followed.outcome["error"] = failure;
  }
  ended(followed, "done", failure.empty() ? "done" : failure);
  // With --json the paths are already in the outcome and appear in the final report, so standard
  // output stays a single JSON document.
  if (invocation_.json) return;
  for (const auto& path : written) terminal_.out(path.get<std::string>() + "\n");
}

// What a job's row says of a followed recording; job is null when the job was removed.
void TranscribeRun::look_at(Followed& followed, const util::Json* job) {
  if (job == nullptr) {
    some_failed_ = true;
    followed.outcome["error"] = "the job was removed";
    return ended(followed, "removed", "failed: the job was removed");
  }
  const std::string status = text_of((*job)["status"]);
  if (status == "done") return export_done(followed);
  if (status == "running") {
    // From now on a failure belongs to this run and must be reported, so the old status no longer
    // shields the job.
    followed.restart = false;
    return progress_->running(followed.name, *job, now_ms());
  }
  // A queued job matches none of the branches and simply waits, as does an old failure that
  // start_waiting_jobs has yet to start again.
  if ((status == "failed" || status == "canceled") && !followed.restart) {
    some_failed_ = true;
    const std::string why = text_of((*job)["errorMessage"]);
    followed.outcome["error"] = why.empty() ? status : why;
    ended(followed, status, why.empty() ? status : fmt::format("{}: {}", status, why));
  }
}

// When the queue is idle, starts the followed jobs that wait (queued, or failed before this command);
// why the queue refused them.
std::optional<std::string> TranscribeRun::start_waiting_jobs(const util::Json& queue) {
  // A queue that is busy, perhaps with jobs of the window, is left alone; follow() asks again on
  // its next pass.
  if (queue["state"] != "idle") return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& followed : followed_)
    if (!followed.ended) ids.push_back(followed.id);
  if (ids.empty()) return std::nullopt;
  auto started = call_command(app_, "start_jobs", {{"ids", ids}});
  if (!started)
    return started.error() == "model_missing"
               ? "the recognition model is not installed: 'zaltrin models' lists the models"
               : started.error();
  // Reached only when the start was accepted. A failed or canceled status seen after this counts
  // as the result of the new attempt.
  for (auto& followed : followed_) followed.restart = false;
  return std::nullopt;
}

int TranscribeRun::stopped() {
  (void)call_command(app_, "stop_queue");  // answers null; it cannot fail
  // The running job ends queued: wait for that before saying what is left.
  size_t left = 0;
  // Polls until none of the followed jobs is running. If the queue cannot be read, the loop ends
  // with the last count it had.
  while (true) {
    auto now = queue();
    if (!now) break;
    bool running = false;
    // Counted afresh on each pass, with the running job included: of three unfinished recordings
    // with one still running, left is 3 both before and after that one goes back to the queue.
    left = 0;
    for (const auto& job : (*now)["jobs"])
      for (const auto& followed : followed_)
        if (!followed.ended && job["id"] == followed.id) {
          running = running || job["status"] == "running";
          ++left;
        }
    if (!running) break;
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  // finished() is used for the command's own message because it first erases a line that is still
  // being redrawn.
  progress_->finished("zaltrin", fmt::format("stopped; {} recording(s) left in the queue: the same command "
                                             "finishes them",
                                             left));
  return finish(EXIT_STOPPED);
}

// Each pass works on one snapshot of the queue: it looks at the jobs, leaves if all have ended,
// and only then starts waiting ones. Jobs that were already done are therefore exported without a
// start.
int TranscribeRun::follow() {
  while (true) {
    // The flag is read once a pass, so a stop takes effect after the current exports and at most
    // one sleep.
    if (stop_) return stopped();
    auto now = queue();
    if (!now) return fail(terminal_, EXIT_SOME_FAILED, now.error());
    bool all_ended = true;
    for (auto& followed : followed_) {
      if (followed.ended) continue;
      // Points into the snapshot of this pass and must not be kept beyond it; it stays null when
      // the job's row is gone.
      const util::Json* job = nullptr;
      for (const auto& row : (*now)["jobs"])
        if (row["id"] == followed.id) job = &row;
      look_at(followed, job);
      all_ended = all_ended && followed.ended;
    }
    // With nothing to follow, all_ended is still true and the command ends on the first pass.
    // Skipped recordings alone are enough for EXIT_SOME_FAILED.
    if (all_ended) return finish(some_failed_ || !skipped_.empty() ? EXIT_SOME_FAILED : EXIT_DONE);
    if (auto refused = start_waiting_jobs(*now))
      return fail(terminal_, EXIT_SOME_FAILED, fmt::format("cannot start the queue: {}", *refused));
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

// Passes the code through unchanged and, with --json, prints the one report, whose stopped field
// is derived from that code.
int TranscribeRun::finish(int code) {
  if (!invocation_.json) return code;
  util::Json files = util::Json::array();
  for (const auto& followed : followed_) files.push_back(followed.outcome);
  util::Json report{{"files", files}, {"skipped", skipped_}, {"stopped", code == EXIT_STOPPED}};
  terminal_.out(report.dump(-1, ' ', false, util::Json::error_handler_t::replace) + "\n");
  return code;
}

// --speakers: the count of every followed job that has yet to run.
void TranscribeRun::set_speakers() {
  if (!invocation_.speakers) return;
  for (const auto& followed : followed_) {
    // A job that was done or running when the command began keeps its count. This has to come
    // before follow(), which starts the jobs.
    if (!followed.to_run) continue;
    auto set =
        call_command(app_, "set_job_speaker_count", {{"id", followed.id}, {"count", *invocation_.speakers}});
    // A refusal is only a warning: the recording is still transcribed and the exit code does not
    // change.
    if (!set)
      terminal_.err(fmt::format("zaltrin: {}: cannot set the speakers: {}\n", followed.name, set.error()));
  }
}

int TranscribeRun::run() {
  if (auto failed = check_input()) return *failed;
  progress_.emplace(terminal_, stored_rtf(app_));
  if (auto failed = add_recordings()) return *failed;
  set_speakers();
  return follow();
}

}  // namespace

int run_transcribe(core::AppHandle& app, const Invocation& invocation, Terminal& terminal,
                   const std::atomic<bool>& stop) {
  return TranscribeRun(app, invocation, terminal, stop).run();
}

}  // namespace zaltrin::cli
