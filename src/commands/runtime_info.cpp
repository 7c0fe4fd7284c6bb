#include "commands/runtime_info.h"

#include <fmt/format.h>

#include <cmath>

#include "asr/whisper_runner.h"
#include "commands/db_access.h"
#include "core/resources.h"
#include "download/model_choice.h"
#include "models/catalog.h"
#include "storage/settings/settings_store.h"
#include "util/paths.h"
#include "util/try.h"
#include "worker/stages/engine_choice.h"
#include "worker/stages/resources_choice.h"
#include "worker/stages/stage_metrics.h"

namespace zaltrin::commands {
namespace {

bool is_gigaam_engine(const std::string& engine) {
  return engine == "gigaam-ctc" || engine == "gigaam";
}

bool is_parakeet_engine(const std::string& engine) {
  return engine == "parakeet-v2" || engine == "parakeet-v3";
}

// The label the worker stored; else what the next job would start with.
std::string backend_label(core::AppHandle& app, const storage::Settings& settings) {
  if (auto stored = app.state().current_backend.lock(); stored && **stored) return ***stored;
  const auto vulkan_program = core::resource_path(app, asr::WHISPER_VULKAN_DIR) / asr::WHISPER_EXE;
  return settings.gpu && util::path_exists(vulkan_program) ? "Vulkan" : "CPU";
}

std::string model_name(const std::string& engine, const std::string& whisper_model) {
  if (is_gigaam_engine(engine)) return "GigaAM";
  if (engine == "parakeet-v2") return "Parakeet v2";
  if (engine == "parakeet-v3") return "Parakeet v3";
  return whisper_model;
}

std::string metric_engine(const std::string& engine, const std::string& whisper_model, bool gpu,
                          const std::filesystem::path& data_dir) {
  if (is_parakeet_engine(engine)) return engine;
  if (is_gigaam_engine(engine)) {
    return gpu && models::transcribe_model_installed(data_dir, "gigaam-ctc") ? "gigaam-ctc" : "gigaam";
  }
  return fmt::format("whisper-{}", whisper_model);
}

util::Json rtf_value(storage::Database& db, const std::string& key) {
  auto rtf = worker::stage_rtf(db, key);
  if (!rtf || !std::isfinite(*rtf)) return nullptr;
  return *rtf;
}

}  // namespace

core::CommandResult runtime_info(core::AppHandle& app, const platform::DisplayAdapterSources& adapters) {
  const auto data_dir = app.app_data_dir();
  storage::Settings settings;
  std::string whisper_model;
  bool model_ready = false;
  {
    ZTRY(db, lock_db(app.state()));
    settings = storage::load_settings(*db, data_dir);
    whisper_model = download::resolve_whisper_model(*db, data_dir);
    model_ready = download::is_engine_ready(*db, data_dir, settings);
  }
  // The diarization choice and the adapter list may ask nvidia-smi: never while holding the database.
  const std::string backend = backend_label(app, settings);
  const std::string engine = metric_engine(settings.engine, whisper_model, settings.gpu, data_dir);
  const char* hardware = backend == "CPU" ? "cpu" : "vulkan";
  const char* diarize_hardware =
      worker::choose_gpu_diarization(app, settings.gpu, settings.diarization_on_cpu,
                                     platform::VramReading::Kept)
          ? "vulkan"
          : "cpu";
  const uint32_t threads = worker::thread_count_for_cpu_load(settings.cpu_load).threads;
  const auto vram_mb = platform::largest_video_memory_mb(platform::list_display_adapters(adapters));

  util::Json info = util::Json::object();
  info["model"] = model_name(settings.engine, whisper_model);
  info["backend"] = backend;
  info["threads"] = threads;
  info["vramMb"] = vram_mb ? util::Json(*vram_mb) : util::Json(nullptr);
  info["modelReady"] = model_ready;
  ZTRY(db, lock_db(app.state()));
  info["asrRtfPar"] = rtf_value(*db, worker::asr_metric_key(engine, hardware, "par", threads));
  info["asrRtfSeq"] = rtf_value(*db, worker::asr_metric_key(engine, hardware, "seq", threads));
  info["diarizeRtfPar"] = rtf_value(*db, worker::diarize_metric_key(diarize_hardware, "par", threads));
  info["diarizeRtfSeq"] = rtf_value(*db, worker::diarize_metric_key(diarize_hardware, "seq", threads));
  return info;
}

}  // namespace zaltrin::commands
