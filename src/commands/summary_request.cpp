#include "commands/summary_request.h"

#include <fmt/format.h>

#include <filesystem>
#include <thread>

#include "commands/db_access.h"
#include "download/model_choice.h"
#include "models/catalog.h"
#include "search/segments_reader.h"
#include "storage/settings/settings_store.h"
#include "storage/transcripts/transcript.h"
#include "summarize/llama_runner.h"
#include "summarize/summary.h"
#include "summarize/summary_driver.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/try.h"
#include "worker/queue/job_state.h"
#include "worker/stages/resources_choice.h"
#include "worker/stages/summary_stage.h"

namespace zaltrin::commands {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto QUEUE_CHANGED_GAP = std::chrono::milliseconds(500);
constexpr const char* TRANSCRIPT_NOT_FOUND = "transcript not found";
constexpr const char* ENGINE_MISSING = "engine_missing";
constexpr const char* SUMMARY_NOT_STORED = "summary not stored: ";

// What the request reads under the db lock before it waits.
struct Prepared {
  std::string text;
  std::optional<int64_t> edited_at;  // the job's mark of the user's changes to the text read
  std::string language;
  worker::ThreadChoice threads;
  storage::Settings settings;  // llm_model, gpu, summary_on_cpu
};

// The transcript's language; none when it has no row or no language, or the read fails.
std::optional<std::string> transcript_language(storage::Database& db, const std::string& id) {
  auto stmt = db.prepare("SELECT language FROM transcripts WHERE job_id = ?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->get_opt_text(0);
}

std::expected<Prepared, std::string> prepare(core::AppHandle& app, const std::string& id) {
  ZTRY(db, lock_db(app.state()));
  ZTRY(stored, db_text(storage::load_segments_json(*db, id)));
  if (!stored) return std::unexpected(TRANSCRIPT_NOT_FOUND);
  ZTRY(segments, search::parse_segments(*stored));
  Prepared prepared;
  prepared.text = summarize::transcript_text(segments);
  ZTRY(edited_at, db_text(storage::load_edited_at(*db, id)));
  prepared.edited_at = edited_at;
  prepared.settings = storage::load_settings(*db, app.app_data_dir());
  prepared.language = summarize::choose_summary_language(
      prepared.settings.summary_language, transcript_language(*db, id), prepared.settings.language);
  prepared.threads = worker::thread_count_for_cpu_load(prepared.settings.cpu_load);
  return prepared;
}

// The model and program the summary runs with.
struct Engine {
  fs::path model;
  fs::path program;
  bool gpu = false;
  bool paragraph_mode = false;
};

std::expected<Engine, std::string> check_engine(core::AppHandle& app, const storage::Settings& settings) {
  const fs::path data_dir = app.app_data_dir();
  const std::string model_id = download::resolve_llm_model(data_dir, settings.llm_model);
  Engine engine;
  engine.paragraph_mode = models::llm_model_by_id(model_id).paragraph_mode;
  ZTRY(model, models::llm_model_path(data_dir, model_id));
  if (!util::path_exists(model)) return std::unexpected(summarize::MODEL_MISSING);
  engine.model = std::move(model);
  const auto gpu_program = summarize::choose_gpu_llama(app, settings.gpu, settings.summary_on_cpu);
  engine.gpu = gpu_program.has_value();
  engine.program = gpu_program ? *gpu_program : summarize::llama_exe_path(app);
  if (!util::path_exists(engine.program)) return std::unexpected(ENGINE_MISSING);
  return engine;
}

// ---- waiting for the engine -----------------------------------------------------------------------

// Counts the request in active_summaries and lists its cancel flag under the job id (replacing an
// earlier request's; a poisoned map leaves the request unlisted).
core::CancelFlag register_request(core::AppState& state, const std::string& id) {
  ++state.active_summaries;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  if (auto pending = state.pending_summaries.lock()) (**pending)[id] = flag;
  return flag;
}

// Drops the job's entry while it is this request's own: a later request for the same job keeps its
// entry, so it can still be withdrawn.
void unlist_request(core::AppState& state, const std::string& id, const core::CancelFlag& flag) {
  auto pending = state.pending_summaries.lock();
  if (!pending) return;
  auto found = (*pending)->find(id);
  if (found != (*pending)->end() && found->second == flag) (*pending)->erase(found);
}

void end_request(core::AppHandle& app, const std::string& id, const core::CancelFlag& flag) {
  unlist_request(app.state(), id, flag);
  --app.state().active_summaries;
  worker::emit_queue_changed(app);
}

// engine_lock once it is free; none when the request was withdrawn first.
std::optional<util::GuardedLock::Lock> wait_for_engine(core::AppState& state,
                                                       const std::atomic<bool>& withdrawn) {
  for (;;) {
    if (withdrawn.load()) return std::nullopt;
    if (auto engine = state.engine_lock.try_lock_ignoring_poison()) return engine;
    std::this_thread::sleep_for(ENGINE_WAIT_TICK);
  }
}

// ---- running ----------------------------------------------------------------------------------------

// The job's row as the request found it once no job could run any more.
struct RowBefore {
  bool queued = false;
  std::optional<int64_t> finished_at;
};

RowBefore read_row(storage::Database& db, const std::string& id) {
  auto job = worker::load_job_by_id(db, id);
  if (!job || !*job) return {};  // an unreadable job ends "done" without a finish time
  return {(*job)->status == "queued", (*job)->finished_at};
}

storage::DbResult<void> show_running(storage::Database& db, const std::string& id) {
  ZTRY(transaction, storage::Transaction::begin(db));
  ZCHECK(
      db.execute("UPDATE jobs SET summary_status_before = status, summary_progress_before = progress\n"
                 "         WHERE id = ?1",
                 id));
  ZCHECK(worker::set_job_status(db, id, "running"));
  ZCHECK(worker::set_job_progress(db, id, worker::SUMMARY_PROGRESS_START));
  ZCHECK(worker::set_job_stage(db, id, "summarize"));
  return transaction.commit();
}

// Under engine_lock: a stop given while nothing ran is forgotten, the row is read and then shown as
// running at the stage "summarize", marked with its status and progress before: when the process ends
// before finish_row, the start-up repair (worker::reset_interrupted_jobs) puts them back, so the job is
// not processed again over its transcript.
RowBefore begin_running(core::AppHandle& app, const std::string& id) {
  core::AppState& state = app.state();
  state.stop_requested = false;
  RowBefore before;
  if (auto db = state.db.lock()) {
    before = read_row(**db, id);
    (void)show_running(**db, id);  // a row not shown as running still gets its summary
  }
  worker::emit_queue_changed(app);
  return before;
}

storage::DbResult<void> finish_row(storage::Database& db, const std::string& id, const RowBefore& before,
                                   bool succeeded) {
  ZTRY(transaction, storage::Transaction::begin(db));
  ZCHECK(worker::set_job_stage(db, id, std::nullopt));
  if (before.queued) {
    ZCHECK(worker::set_job_progress(db, id, 0.0));
  } else if (succeeded) {
    ZCHECK(worker::set_job_progress(db, id, 1.0));
  }
  ZCHECK(
      db.execute("UPDATE jobs SET status = ?1, finished_at = ?2, summary_status_before = NULL,\n"
                 "                summary_progress_before = NULL\n"
                 "         WHERE id = ?3",
                 before.queued ? "queued" : "done", before.finished_at, id));
  return transaction.commit();
}

// The run, and once more on the CPU build after any failure but a stop, unless that build already ran
// or is missing.
summarize::SummaryResult run_with_cpu_retry(core::AppHandle& app, summarize::SummaryRequest request) {
  const std::atomic<bool>& stop = app.state().stop_requested;
  auto result = summarize::summarize_transcript(request, stop);
  if (result || result.error().kind == summarize::SummaryFailure::Canceled) return result;
  const fs::path cpu_program = summarize::llama_exe_path(app);
  if (!util::path_exists(cpu_program) || cpu_program == request.program) return result;
  request.program = cpu_program;
  request.gpu = false;
  return summarize::summarize_transcript(request, stop);
}

summarize::SummaryResult run_summary(core::AppHandle& app, const std::string& id,
                                     const std::string& instruction, Prepared& prepared,
                                     const Engine& engine) {
  SummaryProgressReporter reporter(app, id);
  summarize::SummaryRequest request;
  request.program = engine.program;
  request.model = engine.model;
  request.text = std::move(prepared.text);
  request.instruction = instruction;
  request.language = prepared.language;
  request.threads = prepared.threads.threads;
  request.low_priority = prepared.threads.below_normal_priority;
  request.gpu = engine.gpu;
  request.paragraph_mode = engine.paragraph_mode;
  request.on_progress = [&reporter](double x) { reporter.report(x); };
  return run_with_cpu_retry(app, std::move(request));
}

// Stores a made summary under the model id in use. One that cannot be stored (a poisoned lock, a
// database error) is a failure of the request: logged, and answered as "summary not stored: <reason>".
std::expected<void, std::string> store_summary(core::AppHandle& app, const std::string& id,
                                               const Prepared& prepared, const summarize::Summary& summary) {
  std::string reason;
  if (auto db = app.state().db.lock()) {
    const std::string model_id = download::resolve_llm_model(app.app_data_dir(), prepared.settings.llm_model);
    auto saved = summarize::save_summary(**db, id, model_id, summarize::serialize_summary(summary),
                                         prepared.edited_at);
    if (saved) return {};
    reason = storage::db_error_text(saved.error());
  } else {
    reason = util::poisoned_lock_error();
  }
  util::logger("summary").warn("job {}: summary not stored: {}", id, reason);
  return std::unexpected(fmt::format("{}{}", SUMMARY_NOT_STORED, reason));
}

}  // namespace

SummaryProgressReporter::SummaryProgressReporter(core::AppHandle& app, std::string job_id)
    : app_(app), job_id_(std::move(job_id)), last_sent_(Clock::now()) {}

void SummaryProgressReporter::report(double x) {
  if (auto db = app_.state().db.lock()) {
    // A lost write is replaced by the next one or by the finishing write.
    (void)worker::set_job_progress(**db, job_id_, worker::summary_job_progress(x));
  }
  const auto now = Clock::now();
  if (now - last_sent_ > QUEUE_CHANGED_GAP) {
    worker::emit_queue_changed(app_);
    last_sent_ = now;
  }
}

core::CommandResult summarize_job(core::AppHandle& app, const std::string& id,
                                  const std::string& instruction) {
  ZTRY(prepared, prepare(app, id));
  ZTRY(engine, check_engine(app, prepared.settings));

  core::AppState& state = app.state();
  const core::CancelFlag withdrawn = register_request(state, id);
  auto engine_lock = wait_for_engine(state, *withdrawn);
  if (!engine_lock) {
    end_request(app, id, withdrawn);
    return std::unexpected(std::string(summarize::LLAMA_CANCELED));
  }
  unlist_request(state, id, withdrawn);  // from here on it can only be stopped

  const RowBefore before = begin_running(app, id);
  auto result = run_summary(app, id, instruction, prepared, engine);
  // A summary counts as made once it is stored.
  std::expected<void, std::string> stored =
      result ? store_summary(app, id, prepared, *result) : std::unexpected(result.error().text);
  if (auto db = state.db.lock()) {
    if (auto finished = finish_row(**db, id, before, stored.has_value()); !finished)
      util::logger("summary").warn("job {}: row not restored: {}", id,
                                   storage::db_error_text(finished.error()));
  }
  engine_lock.reset();
  end_request(app, id, withdrawn);

  if (!stored) return std::unexpected(std::move(stored.error()));
  return summarize::summary_to_json(*result);
}

core::CommandResult cancel_pending_summary(core::AppHandle& app, const std::string& id) {
  if (auto pending = app.state().pending_summaries.lock()) {
    if (auto found = (*pending)->find(id); found != (*pending)->end()) found->second->store(true);
  }
  return nullptr;
}

}  // namespace zaltrin::commands
