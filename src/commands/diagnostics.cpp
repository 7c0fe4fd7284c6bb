/*
 * Builds a plain-text snapshot of the machine and of the app's setup. diagnostics_report gathers
 * the lines in display order in a vector, with small helpers formatting adapters, settings, models
 * and engine programs, and joins them at the end. The shared database is locked twice for short
 * spans, and a failed lock there ends the call with no partial report. The backend sits behind a
 * lock of its own, whose failure only puts a dash in its line.
 */
#include "commands/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "asr/gigaam_runner.h"
#include "asr/transcribe_runner.h"
#include "asr/whisper_runner.h"
#include "brand/build_facts.h"
#include "commands/db_access.h"
#include "core/resources.h"
#include "diarize/diarization_runner.h"
#include "download/model_choice.h"
#include "embeddings/engine.h"
#include "models/catalog.h"
#include "platform/system.h"
#include "platform/system_info.h"
#include "storage/settings/settings_store.h"
#include "summarize/llama_runner.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::commands {
namespace fs = std::filesystem;

namespace {

// 2^30 bytes, so the "GB" figures are binary: 17179869184 bytes print as 16.0 GB.
constexpr double GIB = 1073741824.0;
constexpr int MEBIBYTE_SHIFT = 20;
constexpr const char* NO_BACKEND = "—";

#if defined(__x86_64__)
// Chosen by the compiler's target, so it describes the build and is not a reading from the running
// machine.
constexpr const char* ARCHITECTURE = "x86_64";
#elif defined(__aarch64__)
constexpr const char* ARCHITECTURE = "aarch64";
#else
constexpr const char* ARCHITECTURE = "unknown";
#endif

const char* on_off(bool on) {
  return on ? "on" : "off";
}

// Linux paths are raw bytes and need not be valid UTF-8, hence the conversion before the text
// enters the report.
std::string shown_path(const fs::path& path) {
  return util::utf8_lossy(path.string());
}

std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

// "GPU{n}: ..." lines: basic adapters left out, equal texts once, in listing order.
std::vector<std::string> adapter_lines(const platform::DisplayAdapterSources& sources) {
  std::vector<std::string> texts;
  for (const auto& adapter : platform::list_display_adapters(sources)) {
    // Skipped before numbering, so a left-out adapter leaves no gap in the GPU numbers.
    if (adapter.description.find("Microsoft") != std::string::npos) continue;
    // An unknown size counts as 0, and so does anything under 1 MiB; the text then omits the
    // memory. 8589934592 bytes shift down to 8192.
    const uint64_t memory_mb = adapter.memory_bytes.value_or(0) >> MEBIBYTE_SHIFT;
    std::string text =
        memory_mb != 0
            ? fmt::format("{}, {} MB, driver {}", adapter.description, memory_mb, adapter.driver_version)
            : fmt::format("{}, driver {}", adapter.description, adapter.driver_version);
    // The whole text is compared, so two identical cards with the same memory and driver share one
    // line.
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < texts.size(); ++i) lines.push_back(fmt::format("GPU{}: {}", i, texts[i]));
  return lines;
}

std::string settings_line(const storage::Settings& s) {
  return fmt::format(
      "Settings: language={}, gigaam_mode={}, gpu={}, diarization={}, summarize={}, parallel={}, "
      "summary_on_cpu={}",
      s.language, s.gigaam_mode, on_off(s.gpu), on_off(s.diarization), on_off(s.summarize),
      on_off(s.parallel_diarization), on_off(s.summary_on_cpu));
}

std::string models_line(const fs::path& data_dir, const std::string& selected) {
  std::vector<std::string> entries;
  for (const auto& model : models::whisper_models(data_dir)) {
    // Added to missing models too, so a selected model that is not installed shows as "=missing
    // (selected)".
    const char* suffix = model.id == selected ? " (selected)" : "";
    entries.push_back(model.installed
                          ? fmt::format("{}={} MB{}", model.id, model.size_bytes >> MEBIBYTE_SHIFT, suffix)
                          : fmt::format("{}=missing{}", model.id, suffix));
  }
  return "Models: " + join(entries);
}

// The engine programs by their resource folder and ONNX Runtime by its file, as this build ships them;
// the Vulkan and DirectML builds when someone has added them. DirectML itself has no Linux library.
std::string runtimes_line(const core::AppHandle& app) {
  struct Runtime {
    const char* label;
    const char* folder;
    const char* file;
  };
  static constexpr Runtime RUNTIMES[] = {
      {"whisper", asr::WHISPER_DIR, asr::WHISPER_EXE},
      {"whisper-vulkan", asr::WHISPER_VULKAN_DIR, asr::WHISPER_EXE},
      {"sherpa", asr::SHERPA_DIR, asr::GIGAAM_EXE},
      {"sherpa-dml", diarize::DIARIZE_DIRECTML_DIR, diarize::DIARIZE_EXE},
      {embeddings::ORT_LIBRARY_FILE, embeddings::ORT_RESOURCE_DIR, embeddings::ORT_LIBRARY_FILE},
      {"transcribe", asr::TRANSCRIBE_DIR, asr::TRANSCRIBE_EXE},
      {"llama", summarize::LLAMA_DIR, summarize::LLAMA_EXE},
      {"llama-vulkan", summarize::LLAMA_VULKAN_DIR, summarize::LLAMA_EXE},
  };
  std::vector<std::string> entries;
  for (const auto& runtime : RUNTIMES) {
    std::error_code ec;
    // symlink_status does not follow a link, so a dangling link still counts as present. With the
    // error code passed in, a folder that cannot be read gives "no" instead of throwing.
    const bool present =
        fs::exists(fs::symlink_status(core::resource_path(app, runtime.folder) / runtime.file, ec));
    entries.push_back(fmt::format("{}={}", runtime.label, present ? "yes" : "no"));
  }
  return "Runtimes: " + join(entries);
}

std::string backend_text(core::AppState& state) {
  auto backend = state.current_backend.lock();
  // Both a failed lock and an empty backend end here, so this line cannot make the report fail.
  if (!backend || !**backend) return NO_BACKEND;
  // The text is copied into the return value while the lock is still held.
  return ***backend;
}

}  // namespace

std::expected<std::string, std::string> diagnostics_report(core::AppHandle& app,
                                                           const DiagnosticsSources& sources) {
  core::AppState& state = app.state();
  const fs::path data_dir = app.app_data_dir();
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Zaltrin {} ({})", brand::build_facts().version, ARCHITECTURE));
  lines.push_back("OS: " + platform::os_description(sources.system_root));
  lines.push_back(
      fmt::format("CPU: {} ({} threads)", platform::cpu_name(sources.system_root), platform::cpu_count()));
  // Without a memory reading the RAM line is left out.
  if (auto memory = platform::memory_info(sources.system_root)) {
    lines.push_back(fmt::format("RAM: {:.1f} GB total, {:.1f} GB free",
                                static_cast<double>(memory->total_bytes) / GIB,
                                static_cast<double>(memory->available_bytes) / GIB));
  }
  for (auto& line : adapter_lines(sources.adapters)) lines.push_back(std::move(line));

  // Declared outside the block so that the values outlive the lock, which is released at the
  // closing brace before any formatting.
  storage::Settings settings;
  {
    ZTRY(db, lock_db(state));
    settings = storage::load_settings(*db, data_dir);
  }
  lines.push_back(settings_line(settings));
  std::string selected;
  {
    // A separate lock, so a change made between the two blocks can show in the model choice but
    // not in the settings line.
    ZTRY(db, lock_db(state));
    selected = download::resolve_whisper_model(*db, data_dir);
  }
  lines.push_back(models_line(data_dir, selected));
  lines.push_back(fmt::format("GigaAM: {}", models::gigaam_installed(data_dir) ? "installed" : "missing"));
  lines.push_back(runtimes_line(app));
  lines.push_back("Backend: " + backend_text(state));
  // With an empty folder the log path would come out as the relative "logs/Zaltrin.log", so both
  // lines are dropped.
  if (!data_dir.empty()) {
    lines.push_back("Data: " + shown_path(data_dir));
    lines.push_back("Log: " + shown_path(data_dir / "logs" / "Zaltrin.log"));
  }
  std::string report;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) report.push_back('\n');
    report += lines[i];
  }
  return report;
}

}  // namespace zaltrin::commands
