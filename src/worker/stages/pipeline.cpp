#include "worker/stages/pipeline.h"

#include <fmt/format.h>

#include <chrono>

#include "asr/hallucination_filter.h"
#include "audio/decode.h"
#include "audio/waveform.h"
#include "diarize/speaker_alignment.h"
#include "platform/system.h"
#include "search/index.h"
#include "search/segments_reader.h"
#include "storage/settings/job_recognition.h"
#include "storage/settings/settings_store.h"
#include "storage/transcripts/partial_transcript.h"
#include "storage/transcripts/segment.h"
#include "storage/transcripts/transcript.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/time.h"
#include "util/try.h"
#include "worker/stages/diarization_stage.h"
#include "worker/stages/engine_choice.h"
#include "worker/stages/live_transcript.h"
#include "worker/stages/recognition_stage.h"
#include "worker/stages/stage_metrics.h"
#include "worker/stages/summary_stage.h"

namespace zaltrin::worker {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* LOG_TARGET = "zaltrin_lib::worker";

constexpr uint64_t WAV_BYTES_PER_MS = 16000 * 2 / 1000;  // the decoded WAV: 16 kHz, mono, 16-bit

std::atomic<FreeSpaceQuery> free_space_query{nullptr};

std::optional<uint64_t> free_space(const fs::path& folder) {
  FreeSpaceQuery query = free_space_query.load();
  return query != nullptr ? query(folder) : platform::free_disk_bytes(folder);
}

float seconds_since(Clock::time_point start) {
  return std::chrono::duration<float>(Clock::now() - start).count();
}

// One run of process_job: the job, its temporary files and what the stages hand on to each other.
class JobRun {
 public:
  JobRun(core::AppHandle& app, core::AppState& state, storage::Job& job)
      : app_(app), state_(state), job_(job), live_(app, job.id) {}
  ~JobRun() {
    parallel_.reset();  // a diarizer still running is stopped before the files go
    if (temp_) remove_job_temp_files(*temp_);
  }

  JobOutcome run();

 private:
  std::expected<std::optional<std::vector<storage::Segment>>, JobError> take_current_run_transcript();
  JobOutcome resume(std::vector<storage::Segment> segments);
  std::expected<void, JobError> prepare();
  JobOutcome decode();
  std::expected<void, JobError> read_settings();
  JobOutcome transcribe();
  void plan_diarization();
  std::expected<void, JobError> choose_engine(bool parallel);
  void record_transcription_speed(float taken_seconds);
  bool stop_parallel_diarization();
  int64_t wait_for_parallel_diarization();
  JobOutcome diarize();
  JobOutcome save();

  // Writes the stage into the row and the record; false when db is poisoned.
  bool enter_stage(const char* stage);
  void record_metric(const std::string& key, double value);

  core::AppHandle& app_;
  core::AppState& state_;
  storage::Job& job_;
  fs::path data_dir_;
  std::optional<TempFiles> temp_;
  uint64_t decoded_ms_ = 0;
  storage::Settings
      settings_;  // with the job's own recognition in place (storage/settings/job_recognition.h)
  std::optional<std::string> whisper_model_;  // the Whisper model the job asked for
  ThreadChoice threads_;
  bool diarization_runs_ = false;
  std::optional<DiarizationPlan> diarization_;
  RecogniserChoice recogniser_;
  int64_t transcription_started_ms_ = 0;
  std::unique_ptr<ParallelDiarization> parallel_;
  bool parallel_held_at_end_ = false;
  asr::AsrOutput output_;
  LiveTranscript live_;
  // The user's changes to a stored transcript that the run resumes after (CurrentRunTranscript).
  std::optional<int64_t> transcript_edited_at_;
};

JobOutcome JobRun::run() {
  ZTRY(stored, take_current_run_transcript());
  if (stored) return resume(std::move(*stored));
  ZCHECK(prepare());
  if (auto decoded = decode(); !decoded || *decoded == JobEnd::Canceled) return decoded;
  ZCHECK(read_settings());
  if (auto transcribed = transcribe(); !transcribed || *transcribed == JobEnd::Canceled) return transcribed;
  if (auto diarized = diarize(); !diarized || *diarized == JobEnd::Canceled) return diarized;
  if (auto saved = save(); !saved) return saved;
  if (auto finished = run_summary_and_exports(
          {app_, state_, job_, settings_, threads_, output_.segments, output_.language, std::nullopt});
      !finished || *finished == JobEnd::Canceled) {
    return finished;
  }
  if (output_.backend) emit_runtime_changed(app_, state_.current_backend, *output_.backend);
  return JobEnd::Completed;
}

bool JobRun::enter_stage(const char* stage) {
  auto db = state_.db.lock();
  if (!db) return false;
  job_.stage = stage;
  auto started = set_job_stage(**db, job_.id, stage);
  job_.stage_started_at = started ? *started : std::nullopt;
  return true;
}

void JobRun::record_metric(const std::string& key, double value) {
  if (auto db = state_.db.lock()) update_stage_metric(**db, key, value);
}

// ---- a run cut short after its transcript --------------------------------------------------------

// The segments that this job's current run stored before it was cut short; none when it stored none,
// and then a full run starts: the mark of an older transcript is cleared first, so that this run, cut
// short before it stores its own, never resumes after the older one.
std::expected<std::optional<std::vector<storage::Segment>>, JobError> JobRun::take_current_run_transcript() {
  auto db = state_.db.lock();
  if (!db) return std::unexpected(poisoned_lock_job_error());
  auto stored = load_current_run_transcript(**db, job_.id);
  if (stored && *stored) {
    auto segments = search::parse_segments((*stored)->segments_json);
    if (segments) {
      output_.language = std::move((*stored)->language);
      transcript_edited_at_ = (*stored)->edited_at;
      return std::optional<std::vector<storage::Segment>>(std::move(*segments));
    }
    util::logger(LOG_TARGET)
        .warn("job {}: stored transcript unreadable, recognising again: {}", job_.id, segments.error());
  } else if (!stored) {
    util::logger(LOG_TARGET)
        .warn("job {}: stored transcript not read, recognising again: {}", job_.id,
              storage::db_error_text(stored.error()));
  }
  if (auto cleared = start_fresh_run(**db, job_.id); !cleared) {
    util::logger(LOG_TARGET)
        .warn("job {}: fresh run not stored: {}", job_.id, storage::db_error_text(cleared.error()));
  }
  return std::nullopt;
}

// The summary and the exports run after the stored transcript, as they would have in the run that was
// cut short; nothing is decoded, recognised, diarized, stored or indexed again, so the transcript keeps
// the speaker names given since, and no recognition speed is recorded.
JobOutcome JobRun::resume(std::vector<storage::Segment> segments) {
  util::logger(LOG_TARGET).info("job {}: resuming after its stored transcript", job_.id);
  data_dir_ = app_.app_data_dir();
  ZCHECK(read_settings());
  threads_ = thread_count_for_cpu_load(settings_.cpu_load);
  report_job_progress(app_, job_, SUMMARY_PROGRESS_START);
  output_.segments = std::move(segments);
  return run_summary_and_exports(
      {app_, state_, job_, settings_, threads_, output_.segments, output_.language, transcript_edited_at_});
}

// ---- preparation ----------------------------------------------------------------------------------

std::expected<void, JobError> JobRun::prepare() {
  data_dir_ = app_.app_data_dir();
  if (data_dir_.empty()) return std::unexpected(internal_error(std::string("unknown path")));
  std::error_code ec;
  fs::create_directories(data_dir_ / "tmp", ec);
  if (ec) return std::unexpected(internal_error(util::os_error_text(ec)));
  temp_ = temp_files_for(data_dir_, job_.id);

  if (job_.duration_ms && *job_.duration_ms > 0) {
    const uint64_t duration_ms = static_cast<uint64_t>(*job_.duration_ms);
    // The decoded WAV and a fifth more as margin.
    const uint64_t need_bytes = WAV_BYTES_PER_MS * duration_ms + (WAV_BYTES_PER_MS * duration_ms) / 5;
    auto free_bytes = free_space(data_dir_ / "tmp");
    if (free_bytes && *free_bytes < need_bytes)
      return std::unexpected(JobError{ERR_DISK_FULL, fmt::format("need {} bytes", need_bytes)});
  }
  (void)fs::status(job_.source_path, ec);  // only ec counts: whether the source is still there
  if (ec) return std::unexpected(JobError{ERR_FILE_MISSING, job_.source_path});
  return {};
}

// ---- decode -----------------------------------------------------------------------------------------

JobOutcome JobRun::decode() {
  if (!enter_stage("decode")) return std::unexpected(poisoned_lock_job_error());
  emit_job_updated(app_, job_, "running", 0.0, std::nullopt);
  const auto started = Clock::now();

  auto decoded = audio::decode_to_wav(job_.source_path, temp_->wav, state_.stop_requested);
  if (!decoded) {
    const bool disk_full = decoded.error().kind == audio::DecodeFailure::DiskFull;
    return std::unexpected(JobError{disk_full ? ERR_DISK_FULL : ERR_AUDIO_FAILED, decoded.error().text});
  }
  if (decoded->status == audio::DecodeStatus::canceled) return JobEnd::Canceled;
  decoded_ms_ = decoded->duration_ms;
  util::logger("asr").info("job {}: decoded in {:.1f}s", job_.id, seconds_since(started));

  {
    auto db = state_.db.lock();
    if (!db) return std::unexpected(poisoned_lock_job_error());
    if (auto stored = set_job_duration(**db, job_.id, static_cast<int64_t>(decoded_ms_)); !stored) {
      util::logger("asr").warn("job {}: duration not stored: {}", job_.id,
                               storage::db_error_text(stored.error()));
    } else {
      job_.duration_ms = static_cast<int64_t>(decoded_ms_);  // the record as the row now stands
    }
  }
  const auto waveform = audio::compute_waveform(temp_->wav);
  if (!waveform.empty()) {
    // A lost waveform only leaves the player without its bars.
    if (auto db = state_.db.lock()) (void)audio::store_waveform(**db, job_.id, waveform);
  }
  return JobEnd::Completed;
}

std::expected<void, JobError> JobRun::read_settings() {
  auto db = state_.db.lock();
  if (!db) return std::unexpected(poisoned_lock_job_error());
  settings_ = storage::load_settings(**db, data_dir_);
  auto own = storage::load_job_recognition(**db, job_.id);
  if (!own) return std::unexpected(internal_error(own.error()));
  storage::apply_job_recognition(settings_, *own);
  whisper_model_ = storage::whisper_model_of(*own);
  if (temp_) temp_->keep_temp = settings_.keep_temp;
  return {};
}

// ---- transcription ----------------------------------------------------------------------------------

JobOutcome JobRun::transcribe() {
  threads_ = thread_count_for_cpu_load(settings_.cpu_load);
  plan_diarization();
  const bool parallel = diarization_runs_ && settings_.parallel_diarization;
  ZCHECK(choose_engine(parallel));

  const auto started = Clock::now();
  if (!enter_stage("transcribe")) return std::unexpected(poisoned_lock_job_error());
  emit_job_updated(app_, job_, "running", 0.0, std::nullopt);
  transcription_started_ms_ = util::now_ms();
  live_.begin({recogniser_.engine_label(), recogniser_.model_label(), settings_.language});
  if (parallel && parallel_diarization_possible(diarization_->setup)) {
    parallel_ = std::make_unique<ParallelDiarization>(app_, *diarization_);
  }

  auto result = run_recognition({app_, state_, job_, settings_, threads_, recogniser_, *temp_, decoded_ms_,
                                 live_, [this] { return stop_parallel_diarization(); }});
  if (result.is_failed()) return std::unexpected(result.error());
  if (result.is_canceled()) return JobEnd::Canceled;
  output_ = std::move(result).value();
  // The segments of the run that was cut short, then this run's, which began where they end.
  output_.segments.insert(output_.segments.begin(), live_.kept().begin(), live_.kept().end());
  // The words cover only this run: speakers then go by the segments' times, so no kept text is lost.
  if (!live_.kept().empty()) output_.words.clear();
  parallel_held_at_end_ = parallel_ != nullptr;
  record_transcription_speed(seconds_since(started));
  asr::filter_hallucinations(output_.segments);
  return JobEnd::Completed;
}

// Whether and how the job is diarized, fixed before recognition starts.
void JobRun::plan_diarization() {
  diarization_runs_ = settings_.diarization && job_.speaker_count != 0u;
  if (!diarization_runs_) return;
  DiarizationPlan plan;
  plan.setup.cpu_exe = diarize::diarization_exe_path(app_, false);
  plan.setup.segmentation_model = diarize::segmentation_model_path(app_);
  plan.setup.embedding_model = diarize::embedding_model_path(app_);
  if (choose_gpu_diarization(app_, settings_.gpu, settings_.diarization_on_cpu)) {
    plan.setup.gpu_exe = diarization_gpu_exe(app_);
  }
  plan.wav = temp_->wav;
  plan.threads = threads_;
  plan.speakers =
      job_.speaker_count && *job_.speaker_count > 0 ? job_.speaker_count : settings_.diarization_speakers;
  diarization_ = std::move(plan);
}

std::expected<void, JobError> JobRun::choose_engine(bool parallel) {
  ZTRY(choice,
       choose_recogniser(app_, {job_, settings_, threads_, diarization_runs_, parallel, whisper_model_}));
  recogniser_ = std::move(choice);
  return {};
}

// Logs the real-time factor and keeps it in the stage metrics.
void JobRun::record_transcription_speed(float taken_seconds) {
  // A run that went on after kept text recognised only the rest of the recording.
  const uint64_t recognised_ms = decoded_ms_ - std::min<uint64_t>(decoded_ms_, live_.offset_ms());
  const float audio_seconds = std::max(static_cast<float>(recognised_ms) / 1000.0f, 0.001f);
  util::logger("asr").info("job {}: audio {:.1f}s, took {:.1f}s, rtf {:.2f}", job_.id, audio_seconds,
                           taken_seconds, taken_seconds / audio_seconds);
  if (audio_seconds > 0 && taken_seconds > 0) {
    const bool cpu = output_.backend ? *output_.backend == "CPU" : !settings_.gpu;
    record_metric(asr_metric_key(recogniser_.metric_engine(), cpu ? "cpu" : "vulkan",
                                 parallel_held_at_end_ ? "par" : "seq", threads_.threads),
                  taken_seconds / audio_seconds);
  }
}

// A failed Whisper run on the GPU is tried again without the diarizer beside it, which then runs after
// recognition.
bool JobRun::stop_parallel_diarization() {
  if (!parallel_ || parallel_->finished()) return false;
  parallel_.reset();
  return true;
}

// ---- diarization ------------------------------------------------------------------------------------

JobOutcome JobRun::diarize() {
  if (!diarization_runs_) return JobEnd::Completed;
  std::optional<DiarizationResult> result;
  std::string mode = "seq";
  int64_t diarize_ms = 0;
  if (parallel_) {
    const int64_t ended_ms = wait_for_parallel_diarization();
    result = parallel_->join();
    parallel_.reset();
    if (!result) util::logger("diarize").warn("diarization thread panicked");
    mode = "par";
    diarize_ms = std::max<int64_t>(ended_ms - transcription_started_ms_, 0);
  } else {
    const auto started = Clock::now();
    result = run_sequential_diarization(app_, job_, *diarization_, state_.stop_requested);
    diarize_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  }
  if (!result) return JobEnd::Completed;
  if (result->outcome.is_canceled()) return JobEnd::Canceled;
  if (result->outcome.is_failed()) {
    if (!result->outcome.error().empty())
      util::logger("diarize").warn("skipped: {}", result->outcome.error());
    return JobEnd::Completed;
  }
  if (decoded_ms_ > 0 && diarize_ms > 0) {
    record_metric(diarize_metric_key(result->hardware, mode, threads_.threads),
                  (diarize_ms / 1000.0) / (decoded_ms_ / 1000.0));
  }
  align_speakers(output_.segments, output_.words, result->outcome.value(),
                 diarization_->speakers.has_value());
  return JobEnd::Completed;
}

// The diarizer that ran beside recognition is not done yet: the job enters its stage (counted from the
// start of recognition) and shows its progress until it ends. Answers when it ended, in ms.
int64_t JobRun::wait_for_parallel_diarization() {
  if (parallel_->finished()) return util::now_ms();
  job_.stage = "diarize";
  job_.stage_started_at = transcription_started_ms_;
  if (auto db = state_.db.lock()) {
    if (auto entered = enter_diarize_stage(**db, job_.id, transcription_started_ms_); !entered) {
      util::logger("diarize").warn("job {}: stage not stored: {}", job_.id,
                                   storage::db_error_text(entered.error()));
    }
  }
  emit_job_updated(app_, job_, "running", DIARIZE_PROGRESS_START, std::nullopt);
  while (!parallel_->finished()) {
    report_job_progress(app_, job_, diarize_progress(diarization_->progress->load()));
    for (int i = 0; i < 20 && !parallel_->finished(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return util::now_ms();
}

// ---- transcript -------------------------------------------------------------------------------------

JobOutcome JobRun::save() {
  diarize::renumber_speakers(output_.segments);
  const std::string language = output_.language.value_or(std::string(DEFAULT_TRANSCRIPT_LANGUAGE));
  // The chunks are made before the database is taken; they are stored with the transcript.
  const search::JobIndex index = search::build_job_index(output_.segments, language);
  auto db = state_.db.lock();
  if (!db) return std::unexpected(poisoned_lock_job_error());
  auto saved = search::store_transcript_with_index(
      **db, job_.id, index, [&] { return save_transcript(**db, job_.id, language, output_.segments); },
      [&](const storage::DbError& error) {
        util::logger(search::SEARCH_LOG_TARGET)
            .warn("cannot index {}: {}", job_.id, storage::db_error_text(error));
      });
  if (!saved) return std::unexpected(internal_error(saved.error()));
  core::forget_transcript_undo(state_, job_.id);
  return JobEnd::Completed;
}

}  // namespace

storage::DbResult<void> save_transcript(storage::Database& db, std::string_view job_id,
                                        std::string_view language,
                                        const std::vector<storage::Segment>& segments) {
  const std::vector<std::string> parts = storage::split_into_parts(segments);
  ZCHECK(
      db.execute("INSERT INTO transcripts (job_id, language, segments_json, created_at, from_current_run)\n"
                 "         VALUES (?1, ?2, ?3, ?4, 1)\n"
                 "         ON CONFLICT(job_id) DO UPDATE SET language = excluded.language,\n"
                 "           segments_json = excluded.segments_json, from_current_run = 1",
                 job_id, language, parts.front(), util::now_ms()));
  ZCHECK(storage::store_transcript_parts(db, job_id, parts));
  // The text as recognised now replaces the user's changes, if it had any.
  ZCHECK(db.execute("UPDATE jobs SET edited_at = NULL WHERE id = ?1", job_id));
  // The text shown while the job ran was never the transcript.
  ZCHECK(storage::drop_partial_transcript(db, job_id));
  return {};
}

void set_free_space_query_for_test(FreeSpaceQuery query) {
  free_space_query = query;
}

JobOutcome process_job(core::AppHandle& app, core::AppState& state, storage::Job& job) {
  JobRun run(app, state, job);
  return run.run();
}

}  // namespace zaltrin::worker
