/*
 * Converts between the typed settings record and the text rows of one table. Loading wraps the
 * single-key lookup in a function object and hands it to five group readers, each filling its own
 * part of one record; within the first group the language is settled before an engine is picked
 * for it. Saving lays the whole record out as key and text pairs and upserts them in turn. The two
 * directions agree on key names and text forms only by convention, so a change on one side needs
 * the matching change on the other.
 */
#include "storage/settings/settings_store.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "brand/brand.h"
#include "models/catalog.h"
#include "platform/folders.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::storage {
namespace {

// Loading and saving clamp to the same bounds: a stored "2" reads as 5, and a record holding 9000
// is written as "3600".
constexpr uint32_t WATCH_INTERVAL_MIN = 5;
constexpr uint32_t WATCH_INTERVAL_MAX = 3600;
constexpr uint32_t WATCH_INTERVAL_DEFAULT = 60;
// A stored count outside this range is dropped rather than clamped: "25" reads as none
// (automatic), not as 20.
constexpr uint32_t SPEAKERS_MIN = 1;
constexpr uint32_t SPEAKERS_MAX = 20;

// The fallback stands in only for an absent value. Any stored text other than "1", such as "true"
// or an empty one, gives false even where the fallback is true.
bool decode_bool(const std::optional<std::string>& stored, bool fallback) {
  return stored ? *stored == "1" : fallback;
}

// A stored empty text counts as a value and is returned as it is; only an absent one takes the
// fallback.
std::string text_or(std::optional<std::string> stored, std::string_view fallback) {
  return stored ? std::move(*stored) : std::string(fallback);
}

// The engine while none is stored: the legacy choice, else the installed model for the language, else
// Whisper when one of its models is installed, else none.
std::string default_engine(const std::filesystem::path& data_dir, std::string_view language,
                           const std::optional<std::string>& asr_engine) {
  // Only these two legacy values decide, and without a check that the model is installed; any
  // other text falls through to the detection below.
  if (asr_engine && (*asr_engine == "gigaam" || *asr_engine == "whisper")) return *asr_engine;
  // A language branch that finds no installed model does not return, so the Whisper check below
  // still gets its turn.
  if (language == "ru") {
    if (models::gigaam_installed(data_dir) || models::transcribe_model_installed(data_dir, "gigaam-ctc")) {
      return "gigaam";
    }
  } else if (language == "en") {
    if (models::transcribe_model_installed(data_dir, "parakeet-v2")) return "parakeet-v2";
  } else if (const auto multilingual = models::parakeet_model("parakeet-v3");
             multilingual &&
             std::ranges::find(multilingual->languages, language) != multilingual->languages.end()) {
    if (models::transcribe_model_installed(data_dir, "parakeet-v3")) return "parakeet-v3";
  }
  for (const auto& model : models::whisper_models(data_dir)) {
    if (model.installed) return "whisper";
  }
  return "";
}

// Without the early return an empty documents path would give the relative path "Zaltrin", which
// depends on the current directory. For "/home/u/Documents" the result is
// "/home/u/Documents/Zaltrin", with the storage folder's name added below it when `storage` is
// set.
std::string folder_text(const std::filesystem::path& documents_dir, bool storage) {
  if (documents_dir.empty()) return "";
  std::filesystem::path folder = documents_dir / APP_FOLDER_NAME;
  if (storage) folder /= STORAGE_FOLDER_NAME;
  return folder.string();
}

// Pieces are trimmed and empty ones dropped, so "txt, md,,srt" gives txt, md and srt, and an empty
// text gives an empty list. Names are not checked against the known formats, and repeated ones
// stay.
std::vector<std::string> split_formats(std::string_view text) {
  std::vector<std::string> formats;
  size_t start = 0;
  while (true) {
    // The last piece has no comma after it: find answers npos, the rest of the text is taken, and
    // the loop ends only after that piece has been added.
    const size_t comma = text.find(',', start);
    const auto piece =
        util::trim_unicode(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) formats.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return formats;
}

// Entries are joined without escaping, so an entry must hold no comma if split_formats is to give
// it back whole.
std::string join_formats(const std::vector<std::string>& formats) {
  std::string out;
  for (size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) out += ',';
    out += formats[i];
  }
  return out;
}

std::string folders_text(const std::vector<WatchFolder>& folders) {
  try {
    return watch_folders_to_json(folders).dump();
  } catch (const util::Json::exception&) {
    return "[]";  // a path that is not valid UTF-8 cannot be written as JSON
  }
}

// ---- the groups of load_settings ----------------------------------------------------------------

using StoredValue = std::function<std::optional<std::string>(std::string_view key)>;

// language (the brand's when none is stored; the retired "uk" reads as "auto" and clears the engine),
// engine, gpu (or the legacy whisper_gpu) and gigaam_mode (from the legacy asr_engine when none).
void read_language_and_engine(const StoredValue& get, const std::filesystem::path& data_dir, Settings& s) {
  s.language = text_or(get("language"), brand::brand().language);
  // Remembered before the language is overwritten, because the engine choice below still depends
  // on it.
  const bool language_was_uk = s.language == "uk";
  if (language_was_uk) s.language = "auto";

  // Read once for two uses: the default engine, and the gigaam mode when that has no value of its
  // own.
  const auto asr_engine = get("asr_engine");
  if (language_was_uk) {
    s.engine = "";
  } else if (auto engine = get("engine")) {
    // A stored empty engine is a value too and stops the detection. Since save_settings writes
    // this key, default_engine is consulted only while no such row can be read.
    s.engine = std::move(*engine);
  } else {
    s.engine = default_engine(data_dir, s.language, asr_engine);
  }

  if (auto gpu = get("gpu")) {
    s.gpu = *gpu == "1";
  } else {
    s.gpu = decode_bool(get("whisper_gpu"), true);
  }

  if (auto mode = get("gigaam_mode")) {
    // An unknown stored mode becomes "fallback", while an absent one becomes "off" or "always"
    // from the legacy engine.
    s.gigaam_mode = (*mode == "off" || *mode == "always") ? *mode : "fallback";
  } else {
    s.gigaam_mode = (asr_engine && *asr_engine == "whisper") ? "off" : "always";
  }
}

// Diarization, processor load and the summary.
void read_recognition(const StoredValue& get, Settings& s) {
  s.diarization = decode_bool(get("diarization"), true);
  s.diarization_speakers.reset();
  if (auto speakers = get("diarization_speakers")) {
    // " 4 " gives 4. An empty text, which is how none is saved, fails to parse and leaves the
    // field unset, as "0" and "21" do by the range check.
    auto count = parse_u32_text(util::trim_unicode(*speakers));
    if (count && *count >= SPEAKERS_MIN && *count <= SPEAKERS_MAX) s.diarization_speakers = *count;
  }
  s.parallel_diarization = decode_bool(get("parallel"), true);
  s.cpu_load = text_or(get("cpu_load"), "normal");
  s.diarization_on_cpu = decode_bool(get("diarization_on_cpu"), false);

  s.summary_language = text_or(get("summary_language"), "auto");
  // The replacement changes only the loaded record; the row keeps its old text until the next
  // save.
  if (s.summary_language == "uk") s.summary_language = "auto";
  s.llm_model = text_or(get("llm_model"), "qwen7b");
  // Two model names are mapped to the default one; any other stored name passes through unchecked.
  if (s.llm_model == "qwen3b" || s.llm_model == "qwen4b") s.llm_model = "qwen7b";
  s.summarize = decode_bool(get("summarize"), true);
  s.summary_on_cpu = decode_bool(get("summary_on_cpu"), false);
}

// The output folder, file names, temporary files and the automatic export.
void read_output(const StoredValue& get, const std::filesystem::path& documents_dir, Settings& s) {
  auto output_dir = get("output_dir");
  s.output_dir = output_dir ? std::move(*output_dir) : folder_text(documents_dir, false);
  s.filename_template = text_or(get("filename_template"), "{date}_{name}");
  s.keep_temp = decode_bool(get("keep_temp"), false);
  s.export_summary = decode_bool(get("export_summary"), true);
  auto formats = get("auto_export_formats");
  s.auto_export_formats = formats ? split_formats(*formats) : std::vector<std::string>{};
}

// The watched folders: on/off, the interval in seconds (clamped), the automatic start, the list.
void read_watching(const StoredValue& get, Settings& s) {
  s.watch_enabled = decode_bool(get("watch_enabled"), false);
  s.watch_interval = WATCH_INTERVAL_DEFAULT;
  if (auto interval = get("watch_interval")) {
    // Unlike the speaker count, this text is not trimmed: " 30" fails to parse and leaves the
    // default of 60, while "0" parses and is raised to 5.
    if (auto seconds = parse_u32_text(*interval)) {
      s.watch_interval = std::clamp(*seconds, WATCH_INTERVAL_MIN, WATCH_INTERVAL_MAX);
    }
  }
  s.watch_auto_start = decode_bool(get("watch_auto_start"), false);
  s.watch_folders.clear();
  if (auto folders = get("watch_folders")) {
    // The parser accepts the whole list or nothing, so one malformed element leaves the list empty
    // rather than shortened.
    if (auto list = parse_watch_folders(*folders)) s.watch_folders = std::move(*list);
  }
}

// The storage folder and copying, the window and start-up, search and onboarding.
void read_application(const StoredValue& get, const std::filesystem::path& documents_dir, Settings& s) {
  auto storage_dir = get("storage_dir");
  s.storage_dir = storage_dir ? std::move(*storage_dir) : folder_text(documents_dir, true);
  s.copy_manual = decode_bool(get("copy_manual"), false);
  s.close_to_tray = decode_bool(get("close_to_tray"), false);
  s.autostart = decode_bool(get("autostart"), false);
  s.semantic_index = decode_bool(get("semantic_index"), true);
  s.embedding_model = text_or(get("embedding_model"), "e5-small");
  s.onboarded = decode_bool(get("onboarded"), false);
}

}  // namespace

// The digit check runs after one plus sign is removed, so "+007" gives 7 while "+", "++5", "-1"
// and "12a" give none. from_chars reports overflow: "4294967295" is accepted and "4294967296" is
// not.
std::optional<uint32_t> parse_u32_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> get_setting(Database& db, std::string_view key) {
  auto stmt = db.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, key);
  auto row = stmt->step();
  // A failed step and a step without a row both end here. A NULL or a number in the column also
  // counts as no value, so callers take their fallback instead of a converted text.
  if (!row || !*row || stmt->column_type(0) != SQLITE_TEXT) return std::nullopt;
  std::string value = stmt->get_text(0);
  if (!util::is_valid_utf8(value)) return std::nullopt;
  return value;
}

// The conflict clause requires `key` to be the table's primary key or a unique column; SQLite
// rejects the statement otherwise.
DbResult<int64_t> set_setting(Database& db, std::string_view key, std::string_view value) {
  return db.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
      "         ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

Settings load_settings(Database& db, const std::filesystem::path& data_dir) {
  return load_settings(db, data_dir, platform::documents_dir());
}

Settings load_settings(Database& db, const std::filesystem::path& data_dir,
                       const std::filesystem::path& documents_dir) {
  // The lookup holds the database by reference and is used only during this call. The groups fill
  // separate fields and read nothing from each other, so their order is free.
  const StoredValue get = [&](std::string_view key) { return get_setting(db, key); };
  Settings s;
  read_language_and_engine(get, data_dir, s);
  read_recognition(get, s);
  read_output(get, documents_dir, s);
  read_watching(get, s);
  read_application(get, documents_dir, s);
  return s;
}

DbResult<void> save_settings(Database& db, const Settings& s) {
  auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
  // Each pair owns its value, since many are built on the spot, while the keys are views of
  // literals. The legacy keys asr_engine and whisper_gpu are not written; the engine, gpu and
  // gigaam_mode rows take precedence over them at the next load.
  const std::pair<std::string_view, std::string> rows[] = {
      {"language", s.language},
      {"engine", s.engine},
      {"summary_language", s.summary_language},
      {"output_dir", s.output_dir},
      {"filename_template", s.filename_template},
      {"diarization", flag(s.diarization)},
      {"diarization_speakers", s.diarization_speakers ? std::to_string(*s.diarization_speakers) : ""},
      {"gpu", flag(s.gpu)},
      {"parallel", flag(s.parallel_diarization)},
      {"cpu_load", s.cpu_load},
      {"gigaam_mode", s.gigaam_mode},
      {"summarize", flag(s.summarize)},
      {"summary_on_cpu", flag(s.summary_on_cpu)},
      {"diarization_on_cpu", flag(s.diarization_on_cpu)},
      {"keep_temp", flag(s.keep_temp)},
      {"export_summary", flag(s.export_summary)},
      {"auto_export_formats", join_formats(s.auto_export_formats)},
      {"watch_enabled", flag(s.watch_enabled)},
      {"watch_interval",
       std::to_string(std::clamp(s.watch_interval, WATCH_INTERVAL_MIN, WATCH_INTERVAL_MAX))},
      {"watch_auto_start", flag(s.watch_auto_start)},
      {"watch_folders", folders_text(s.watch_folders)},
      {"close_to_tray", flag(s.close_to_tray)},
      {"storage_dir", s.storage_dir},
      {"copy_manual", flag(s.copy_manual)},
      {"autostart", flag(s.autostart)},
      {"llm_model", s.llm_model},
      {"embedding_model", s.embedding_model},
      {"semantic_index", flag(s.semantic_index)},
      {"onboarded", flag(s.onboarded)},
  };
  // Catches a row added or dropped without updating the count, but not a misspelt key or a new
  // field that was never given a row.
  static_assert(std::size(rows) == 29);
  for (const auto& [key, value] : rows) {
    ZCHECK(set_setting(db, key, value));
  }
  return {};
}

}  // namespace zaltrin::storage
