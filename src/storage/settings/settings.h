#pragma once
// The user's settings as one record. The front end reads it with get_settings and sends it back whole
// with update_settings; settings_store.h keeps it in table `settings`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/settings/watch_folder.h"
#include "util/json_reader.h"

namespace zaltrin::storage {

// Fields in the order of the JSON form.
struct Settings {
  std::string language;           // recordings' language code, or "auto"
  std::string summary_language;   // or "auto"
  std::string output_dir;         // where exports go
  std::string filename_template;  // "{date}" and "{name}" placeholders
  bool diarization = true;
  std::optional<uint32_t> diarization_speakers;  // none: automatic
  bool gpu = true;
  bool parallel_diarization = true;  // stored under the key `parallel`
  std::string cpu_load;              // "normal", "max" or "quiet"
  std::string gigaam_mode;           // "always", "off" or "fallback"
  std::string engine;                // "gigaam", "whisper", "gigaam-ctc", "parakeet-v2", "parakeet-v3" or ""
  bool summarize = true;
  bool summary_on_cpu = false;
  bool diarization_on_cpu = false;
  bool keep_temp = false;
  bool export_summary = true;
  std::vector<std::string> auto_export_formats;  // "txt", "md", "docx", "json", "srt", "vtt"
  bool watch_enabled = false;
  uint32_t watch_interval = 60;  // seconds between scans
  bool watch_auto_start = false;
  std::vector<WatchFolder> watch_folders;
  std::string storage_dir;  // where recordings are copied
  bool copy_manual = false;
  bool close_to_tray = false;
  bool autostart = false;
  std::string llm_model;
  bool semantic_index = true;
  std::string embedding_model;
  bool onboarded = false;

  bool operator==(const Settings&) const = default;
};

// Reads the object the front end sends. Every field but `diarizationSpeakers` is required; types are
// exact (integers 0..4294967295 for `diarizationSpeakers` and `watchInterval`, null only for
// `diarizationSpeakers`); unknown fields are ignored; values are taken unchanged.
[[nodiscard]] util::JsonResult<Settings> parse_settings(const util::Json& value);

// The 29 fields in record order; `diarizationSpeakers` null when none.
util::Json settings_to_json(const Settings& settings);

}  // namespace zaltrin::storage
