/*
 * Turns the settings into JSON and back under the same field names. Reading stops at the first
 * fault: FieldReader keeps that error and later reads do nothing, so parse_settings can list the
 * fields in a row and check once at the end. Every field must be present except
 * diarizationSpeakers, and names it does not ask for are ignored. A new field therefore needs a
 * line in both functions, and JSON written before it existed is refused unless the field is read
 * as optional.
 */
#include "storage/settings/settings.h"

#include <fmt/format.h>

#include <string_view>

namespace zaltrin::storage {
namespace {

using util::Json;
using util::JsonResult;

class FieldReader {
 public:
  // Only a reference is kept, so the JSON object must outlive the reader.
  explicit FieldReader(const Json& object) : object_(object) {}

  const std::string& error() const { return error_; }
  // An empty text stands for no error. fail always adds the field's name, so even an empty message
  // from a converter counts as a failure.
  bool failed() const { return !error_.empty(); }

  void text(std::string_view name, std::string& out) { take(name, out, util::json_to_string); }
  // A folder, or a file name's template: no NUL character (util::json_to_path).
  void path(std::string_view name, std::string& out) { take(name, out, util::json_to_path); }
  void flag(std::string_view name, bool& out) { take(name, out, util::json_to_bool); }
  void number(std::string_view name, uint32_t& out) { take(name, out, util::json_to_u32); }

  // Does its own lookup because find treats a missing field as an error. Missing and null both
  // mean no number, while a value of the wrong type still fails.
  void optional_number(std::string_view name, std::optional<uint32_t>& out) {
    if (failed()) return;
    auto found = object_.find(name);
    if (found == object_.end() || found->is_null()) {
      out.reset();
      return;
    }
    auto value = util::json_to_u32(*found);
    if (!value) return fail(name, value.error());
    out = *value;
  }

  void texts(std::string_view name, std::vector<std::string>& out) {
    const Json* value = find(name);
    if (value == nullptr) return;
    if (!value->is_array()) {
      return fail(name, fmt::format("invalid type: {}, expected a sequence", util::json_type_name(*value)));
    }
    // Cleared only once the value is known to be an array, so that the list replaces what the
    // caller's vector held instead of being added to it.
    out.clear();
    for (const auto& element : *value) {
      auto item = util::json_to_string(element);
      // The items read so far stay in out. That does no harm in parse_settings, which drops the
      // whole Settings on an error.
      if (!item) return fail(name, item.error());
      out.push_back(std::move(*item));
    }
  }

  void folders(std::string_view name, std::vector<WatchFolder>& out) {
    const Json* value = find(name);
    if (value == nullptr) return;
    auto list = watch_folders_from_json(*value);
    if (!list) return fail(name, list.error());
    out = std::move(*list);
  }

 private:
  // Shared by the required single-value fields: out is assigned only after the conversion
  // succeeded, so a failed field keeps its earlier value.
  template <class T, class Convert>
  void take(std::string_view name, T& out, Convert convert) {
    const Json* value = find(name);
    if (value == nullptr) return;
    auto converted = convert(*value);
    if (!converted) return fail(name, converted.error());
    out = std::move(*converted);
  }

  // The field's value, or null (with the error set) when it is missing or an earlier field failed.
  const Json* find(std::string_view name) {
    if (failed()) return nullptr;
    auto found = object_.find(name);
    if (found == object_.end()) {
      error_ = fmt::format("missing field `{}`", name);
      return nullptr;
    }
    // Points into the object itself, not to a copy, so it holds only while that object is
    // unchanged.
    return &*found;
  }

  void fail(std::string_view name, const std::string& message) {
    // Gives, for example, "invalid type: string, expected a sequence (field `autoExportFormats`)".
    // This overwrites error_, so callers must have checked for an earlier failure first, as find
    // and optional_number do.
    error_ = fmt::format("{} (field `{}`)", message, name);
  }

  const Json& object_;
  std::string error_;
};

}  // namespace

JsonResult<Settings> parse_settings(const Json& value) {
  // Checked before any field is read, since FieldReader looks values up by name and needs an
  // object.
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct Settings", util::json_type_name(value)));
  }
  Settings s;
  FieldReader in(value);
  in.text("language", s.language);
  in.text("summaryLanguage", s.summary_language);
  in.path("outputDir", s.output_dir);
  in.path("filenameTemplate", s.filename_template);
  in.flag("diarization", s.diarization);
  in.optional_number("diarizationSpeakers", s.diarization_speakers);
  in.flag("gpu", s.gpu);
  in.flag("parallelDiarization", s.parallel_diarization);
  in.text("cpuLoad", s.cpu_load);
  in.text("gigaamMode", s.gigaam_mode);
  in.text("engine", s.engine);
  in.flag("summarize", s.summarize);
  in.flag("summaryOnCpu", s.summary_on_cpu);
  in.flag("diarizationOnCpu", s.diarization_on_cpu);
  in.flag("keepTemp", s.keep_temp);
  in.flag("exportSummary", s.export_summary);
  in.texts("autoExportFormats", s.auto_export_formats);
  in.flag("watchEnabled", s.watch_enabled);
  in.number("watchInterval", s.watch_interval);
  in.flag("watchAutoStart", s.watch_auto_start);
  in.folders("watchFolders", s.watch_folders);
  in.path("storageDir", s.storage_dir);
  in.flag("copyManual", s.copy_manual);
  in.flag("closeToTray", s.close_to_tray);
  in.flag("autostart", s.autostart);
  in.text("llmModel", s.llm_model);
  in.flag("semanticIndex", s.semantic_index);
  in.text("embeddingModel", s.embedding_model);
  in.flag("onboarded", s.onboarded);
  // With several faulty fields, the order of the reads above decides which one is reported.
  if (in.failed()) return std::unexpected(in.error());
  return s;
}

Json settings_to_json(const Settings& s) {
  Json out = Json::object();
  out["language"] = s.language;
  out["summaryLanguage"] = s.summary_language;
  out["outputDir"] = s.output_dir;
  out["filenameTemplate"] = s.filename_template;
  out["diarization"] = s.diarization;
  // Written as null rather than left out, so the key is present either way; optional_number reads
  // null back as no number.
  out["diarizationSpeakers"] = s.diarization_speakers ? Json(*s.diarization_speakers) : Json(nullptr);
  out["gpu"] = s.gpu;
  out["parallelDiarization"] = s.parallel_diarization;
  out["cpuLoad"] = s.cpu_load;
  out["gigaamMode"] = s.gigaam_mode;
  out["engine"] = s.engine;
  out["summarize"] = s.summarize;
  out["summaryOnCpu"] = s.summary_on_cpu;
  out["diarizationOnCpu"] = s.diarization_on_cpu;
  out["keepTemp"] = s.keep_temp;
  out["exportSummary"] = s.export_summary;
  out["autoExportFormats"] = s.auto_export_formats;
  out["watchEnabled"] = s.watch_enabled;
  out["watchInterval"] = s.watch_interval;
  out["watchAutoStart"] = s.watch_auto_start;
  out["watchFolders"] = watch_folders_to_json(s.watch_folders);
  out["storageDir"] = s.storage_dir;
  out["copyManual"] = s.copy_manual;
  out["closeToTray"] = s.close_to_tray;
  out["autostart"] = s.autostart;
  out["llmModel"] = s.llm_model;
  out["semanticIndex"] = s.semantic_index;
  out["embeddingModel"] = s.embedding_model;
  out["onboarded"] = s.onboarded;
  return out;
}

}  // namespace zaltrin::storage
