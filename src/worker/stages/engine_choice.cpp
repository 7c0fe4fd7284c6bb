/*
 * Decides which recogniser and model a job uses, and whether its diarization goes to the GPU.
 * choose_recogniser first maps the engine setting to a kind, then resolves the Whisper model id
 * under the database lock, and checks the model file only if Whisper was chosen. A missing model
 * ends the choice with an error and is not replaced by another engine. The label methods read the
 * finished choice, so the kind and its model fields have to be filled in before they are called.
 */
#include "worker/stages/engine_choice.h"

#include <fmt/format.h>

#include "asr/engine_process.h"
#include "core/resources.h"
#include "diarize/diarization_runner.h"
#include "download/model_choice.h"
#include "platform/display_adapters.h"
#include "storage/settings/settings_store.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/unicode_text.h"

namespace zaltrin::worker {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t GPU_DIARIZATION_MIN_MB = 1312;

const char* on_off(bool on) {
  return on ? "on" : "off";
}

}  // namespace

fs::path diarization_gpu_exe(const core::AppHandle& app) {
  return diarize::diarization_exe_path(app, true);
}

bool choose_gpu_diarization(const core::AppHandle& app, bool gpu, bool diarization_on_cpu,
                            platform::VramReading reading) {
  if (!gpu || diarization_on_cpu) return false;
  std::error_code ec;
  // The error_code overload doesn't throw: a path that can't be examined counts as missing, and
  // diarization goes to the CPU.
  if (!fs::exists(diarization_gpu_exe(app), ec)) return false;
  const auto free = platform::query_free_vram_mb(reading);
  // No reading counts as enough memory, since a failed GPU run can still be repeated on the CPU by
  // the diarization stage. With a reading, 1312 passes and 1311 does not.
  return !free || *free >= GPU_DIARIZATION_MIN_MB;
}

std::string RecogniserChoice::engine_label() const {
  // There is no default case, so a compiler with switch warnings on can point out an enumerator
  // added later. The return after the switch covers values outside the enum.
  switch (kind) {
    case RecogniserKind::Whisper:
      return "whisper";
    case RecogniserKind::Gguf:
      return "transcribe";
    case RecogniserKind::Gigaam:
      return "gigaam";
  }
  return "";
}

std::string RecogniserChoice::model_label() const {
  switch (kind) {
    case RecogniserKind::Whisper:
      return whisper_model_id;
    case RecogniserKind::Gguf:
      // The optional is tested first because dereferencing an empty one is undefined behaviour;
      // the label is then empty.
      return gguf_model ? std::string(gguf_model->file) : "";
    case RecogniserKind::Gigaam:
      return std::string(models::GIGAAM_MODEL_FILE);
  }
  return "";
}

std::string RecogniserChoice::metric_engine() const {
  switch (kind) {
    case RecogniserKind::Whisper:
      // Needs the resolved id: for an id of "base" the result is "whisper-base".
      return "whisper-" + whisper_model_id;
    case RecogniserKind::Gguf:
      return gguf_model ? std::string(gguf_model->id) : "";
    case RecogniserKind::Gigaam:
      return "gigaam";
  }
  return "";
}

namespace {

// Steps 1 to 6: which recogniser the engine setting names, before the Whisper model is resolved.
std::expected<RecogniserChoice, JobError> choose_kind(const fs::path& data_dir,
                                                      const storage::Settings& settings) {
  const std::string& engine = settings.engine;
  RecogniserChoice choice;
  // Both names take the same path. The GGUF model is used only with the GPU setting on and its
  // file installed; otherwise gigaam_installed decides. So with the GPU off, an installed GGUF
  // model alone doesn't satisfy this engine.
  if (engine == "gigaam" || engine == "gigaam-ctc") {
    if (settings.gpu && models::transcribe_model_installed(data_dir, "gigaam-ctc")) {
      choice.kind = RecogniserKind::Gguf;
      choice.gguf_model = models::transcribe_model_by_id("gigaam-ctc");
    } else if (models::gigaam_installed(data_dir)) {
      choice.kind = RecogniserKind::Gigaam;
    } else {
      return std::unexpected(model_missing_error("gigaam is not downloaded"));
    }
    return choice;
  }
  if (engine == "parakeet-v2" || engine == "parakeet-v3") {
    auto model = models::parakeet_model(engine);
    // The name must be in the catalogue and its model installed; both failures give the same
    // error.
    if (!model || !models::transcribe_model_installed(data_dir, engine)) {
      return std::unexpected(model_missing_error(fmt::format("{} is not downloaded", engine)));
    }
    choice.kind = RecogniserKind::Gguf;
    choice.gguf_model = model;
    return choice;
  }
  // Tested before the unknown-engine case, so that having nothing selected gets its own message.
  if (engine.empty()) return std::unexpected(model_missing_error("recognition model is not selected"));
  if (engine != "whisper")
    return std::unexpected(model_missing_error(fmt::format("unknown engine: {}", engine)));
  // Reached only for "whisper", which is the default kind. The model id and path are still blank
  // here; choose_recogniser fills them in.
  return choice;
}

// Step 8: the Whisper model file.
std::expected<void, JobError> check_whisper_model(const fs::path& data_dir, RecogniserChoice& choice) {
  // An unknown id and an absent file are reported as a missing model, while a path that can't be
  // built is an internal error. The path is stored in the choice only once the file is known to
  // exist, so a failure leaves it blank.
  auto model = models::whisper_model_by_id(choice.whisper_model_id);
  if (!model) return std::unexpected(model_missing_error(choice.whisper_model_id));
  auto path = models::whisper_model_path(data_dir, model->file);
  if (!path) return std::unexpected(internal_error(path.error()));
  std::error_code ec;
  if (!fs::exists(*path, ec)) return std::unexpected(model_missing_error(path->string()));
  choice.whisper_model_path = *path;
  return {};
}

}  // namespace

std::expected<RecogniserChoice, JobError> choose_recogniser(core::AppHandle& app,
                                                            const ChoiceContext& context) {
  const fs::path data_dir = app.app_data_dir();
  const storage::Settings& settings = context.settings;
  const bool sherpa_gigaam = models::gigaam_installed(data_dir);
  auto choice = choose_kind(data_dir, settings);
  if (!choice) return choice;
  {
    // The block keeps the lock to the lookup alone, releasing it before the file check and the
    // logging. A job that names its own Whisper model skips the lookup, but a failed lock still
    // ends it.
    auto db = app.state().db.lock();
    if (!db) return std::unexpected(poisoned_lock_job_error());
    choice->whisper_model_id =
        context.whisper_model ? *context.whisper_model : download::resolve_whisper_model(**db, data_dir);
  }
  // Only a Whisper job needs this file; checking it for the others would fail jobs that never open
  // it.
  if (choice->kind == RecogniserKind::Whisper) {
    if (auto checked = check_whisper_model(data_dir, *choice); !checked)
      return std::unexpected(checked.error());
  }
  const bool gigaam_engine = settings.engine == "gigaam" || settings.engine == "gigaam-ctc";
  if (sherpa_gigaam && gigaam_engine) emit_runtime_changed(app, app.state().current_backend, "CPU");

  const std::string& id = context.job.id;
  // A preset on the job turns summarising on even when the setting is off. Here the value only
  // feeds the log line.
  const bool summarize = context.job.preset_id.has_value() || settings.summarize;
  util::logger("asr").info(
      "job {}: engine={}, model={}, gpu={}, language={}, threads={}, diarization={}, summarize={}, "
      "parallel={}",
      id, choice->engine_label(), choice->model_label(), settings.gpu ? "on" : "off (settings)",
      settings.language, context.threads.threads, on_off(context.diarization_runs), on_off(summarize),
      on_off(context.parallel));
  if (!(sherpa_gigaam && gigaam_engine)) {
    util::logger("asr").info("job {}: gigaam skipped (engine={})", id, settings.engine);
  }
  return choice;
}

}  // namespace zaltrin::worker
