/*
 * Maps command names to the code that runs them, with the arguments each takes and, for some, the
 * thread it runs on. An entry gives either a body that answers directly or a staged one, which may
 * answer at once or hand back folder work to run later. Bodies dereference their readers' results
 * without testing them, so the arguments must have passed check_args first, and a key read in a
 * body must be listed in its entry with the matching kind. Lookup is a binary search over the
 * names, so a new entry has to go in at its sorted place.
 */
#include "commands/command_table.h"

#include <algorithm>
#include <functional>

#include "brand/brand.h"
#include "commands/archive_commands.h"
#include "commands/diagnostics.h"
#include "commands/download_commands.h"
#include "commands/export_command.h"
#include "commands/import_commands.h"
#include "commands/job_commands.h"
#include "commands/job_detail.h"
#include "commands/model_commands.h"
#include "commands/player_commands.h"
#include "commands/runtime_info.h"
#include "commands/settings_commands.h"
#include "commands/speaker_commands.h"
#include "commands/summary_request.h"
#include "commands/system_commands.h"
#include "commands/text_commands.h"
#include "embeddings/embedding_model_commands.h"
#include "embeddings/semantic_commands.h"
#include "pack/pack_import.h"
#include "search/search_commands.h"
#include "summarize/summary_commands.h"
#include "updates/updater.h"
#include "util/try.h"
#include "watch/watch_commands.h"
#include "worker/queue/queue_commands.h"

namespace zaltrin::commands {
namespace {

// A command that waits on the paths its call names and has no part before that.
core::FolderWork on_paths(std::string path, std::string same_as, std::function<CommandResult()> run) {
  // The path is what the work waits on, the second text labels the work, and run does it. run is
  // called after the staged body has returned, so it must own what it uses instead of referring to
  // the Call.
  return {std::move(path), std::move(same_as), std::move(run)};
}

constexpr ArgSpec text(std::string_view key) {
  // These builders keep the table short and fix the kind, which selects the reader in check_args.
  // The key is a view, so it has to outlive the table, as the string literals used here do.
  // check_record stays null for the kinds that do not need it.
  return {key, Arg::Text};
}
constexpr ArgSpec opt_text(std::string_view key) {
  // Lets the key be absent or null; the body then gets an empty optional, not an empty string.
  return {key, Arg::OptionalText};
}
constexpr ArgSpec boolean(std::string_view key) {
  return {key, Arg::Boolean};
}
constexpr ArgSpec opt_bool(std::string_view key) {
  return {key, Arg::OptionalBoolean};
}
constexpr ArgSpec text_list(std::string_view key) {
  return {key, Arg::TextList};
}
constexpr ArgSpec path(std::string_view key) {
  // Besides choosing the reader that refuses NUL characters, this kind allows the value to appear
  // in a refusal's log line.
  return {key, Arg::Path};
}
constexpr ArgSpec path_list(std::string_view key) {
  return {key, Arg::PathList};
}
constexpr ArgSpec address(std::string_view key) {
  // Use this and not path() for web addresses: both are read by Call::path, but this kind keeps
  // the value out of the log.
  return {key, Arg::Address};
}
constexpr ArgSpec non_negative(std::string_view key) {
  // Yields an unsigned 64-bit value; bodies that need a signed time pass it through as_i64.
  return {key, Arg::NonNegative};
}
constexpr ArgSpec opt_u32(std::string_view key) {
  return {key, Arg::OptionalU32};
}
constexpr ArgSpec record(std::string_view key, RecordCheck check) {
  // The one builder that sets check_record. check_args calls that pointer for this kind without
  // testing it, so a check must be given here.
  return {key, Arg::Record, check};
}

// The records among the arguments, each read by its own reader.
ArgResult<search::SearchFilter> filter_arg(const Call& call) {
  // The second text is what the log prints as expected if the filter does not read; the parser's
  // own message goes only into the answer.
  return call.record("filter", "struct SearchFilter", search::search_filter_from_json);
}
ArgResult<storage::Settings> settings_arg(const Call& call) {
  return call.record("settings", "struct Settings", storage::parse_settings);
}
ArgResult<std::vector<SegmentEdit>> edits_arg(const Call& call) {
  // Serves both as the check of edit_segments, through fails<edits_arg>, and as the reader in its
  // body, so the two cannot disagree on what is valid.
  return call.record("edits", "a sequence of struct SegmentEdit", segment_edits_from_json);
}

template <auto Read>
std::optional<ArgumentError> fails(const Call& call) {
  // Adapts a typed record reader to the plain function pointer that ArgSpec stores. The reader is
  // a template argument and not a captured value, since a capturing lambda would not convert to
  // such a pointer. The value read is dropped here, so a record is parsed once for the check and
  // again in the body.
  auto read = Read(call);
  if (read) return std::nullopt;
  return std::move(read).error();
}

// Times arrive as non-negative JSON integers; those beyond the signed 64-bit range are taken as its
// largest value (no stored time lies past it).
int64_t as_i64(uint64_t value) {
  // The limit is applied while the value is still unsigned: 9223372036854775808 becomes
  // 9223372036854775807, where a bare cast would turn it negative. The template argument is
  // spelled out because the two operands have different types.
  return static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX));
}

// How replace_in_transcript and count_in_transcript match, and where: `first` and `count` (given together)
// name the segments to look at, else all are.
std::expected<LiteralOptions, std::string> literal_options(const Call& c) {
  // Needs matchCase, wholeWords, first and count to be listed in the calling entry, since all four
  // are dereferenced untested. The span starts out empty, which means the whole transcript.
  LiteralOptions how{*c.boolean("matchCase"), *c.boolean("wholeWords"), std::nullopt};
  const std::optional<uint32_t> first = *c.optional_u32("first");
  const std::optional<uint32_t> count = *c.optional_u32("count");
  // A rule between two arguments, which check_args cannot see because it reads them one at a time.
  // With first 3 and count null the call is refused; with both null it goes on without a span.
  if (first.has_value() != count.has_value()) return std::unexpected("`first` and `count` go together");
  // Tests presence, not value, so first 0 still sets a span, starting at the first segment index.
  if (first) how.within = SegmentSpan{*first, *count};
  return how;
}

// Every command, sorted by name.

const Command kCommands[] = {
    {"add_paths",
     {path_list("paths"), opt_bool("copy"), opt_text("language"), opt_text("model")},
     [](const Call& c) {
       // copy is passed on as an optional, so add_paths can tell an absent choice from false. The
       // braces fill the last parameter by position: language, then model.
       return add_paths(c.app(), *c.path_list("paths"), *c.optional_boolean("copy"),
                        {*c.optional_text("language"), *c.optional_text("model")});
     },
     Runs::OnImportThread},
    {"app_info", {}, [](const Call& c) { return app_info(c.app()); }},
    {"assign_speaker",
     {text("id"), non_negative("startMs"), non_negative("endMs"), opt_text("speaker")},
     [](const Call& c) {
       // Times past the signed range are capped, not refused. An absent or null speaker arrives as
       // none.
       return assign_speaker(c.app().state(), *c.text("id"), as_i64(*c.non_negative("startMs")),
                             as_i64(*c.non_negative("endMs")), *c.optional_text("speaker"));
     }},
    {.name = "audio_source",
     .args = {text("id")},
     .staged = [](const Call& c) { return audio_source(c.app(), *c.text("id")); }},
    {"brand_info",
     {},
     [](const Call&) -> CommandResult { return brand::brand_info_to_json(brand::brand()); }},
    {"cancel_copy", {}, [](const Call& c) { return cancel_copy(c.app()); }},
    {"cancel_diarization_download", {}, [](const Call& c) { return cancel_diarization_download(c.app()); }},
    {"cancel_embeddings_download",
     {text("model")},
     [](const Call& c) { return embeddings::cancel_embeddings_download(c.app(), *c.text("model")); }},
    {"cancel_gigaam_download", {}, [](const Call& c) { return cancel_gigaam_download(c.app()); }},
    {"cancel_llm_download",
     {text("id")},
     [](const Call& c) { return cancel_llm_download(c.app(), *c.text("id")); }},
    {"cancel_model_download",
     {text("id")},
     [](const Call& c) { return cancel_model_download(c.app(), *c.text("id")); }},
    {"cancel_pending_summary",
     {text("id")},
     [](const Call& c) { return cancel_pending_summary(c.app(), *c.text("id")); }},
    {"cancel_transcribe_download",
     {text("id")},
     [](const Call& c) { return cancel_transcribe_download(c.app(), *c.text("id")); }},
    {"check_update", {}, [](const Call& c) { return updates::check_update(c.app()); }, Runs::OnOwnThread},
    {"clear_watched_files", {}, [](const Call& c) { return watch::clear_watched_files(c.app().state()); }},
    {"complete_onboarding", {}, [](const Call& c) { return complete_onboarding(c.app()); }},
    {.name = "confirm_storage_dir", .staged = [](const Call& c) { return confirm_storage_dir(c.app()); }},
    {"copy_text", {text("text")}, [](const Call& c) { return copy_text(c.app(), *c.text("text")); }},
    {"count_in_transcript",
     {text("id"), text("find"), boolean("matchCase"), boolean("wholeWords"), opt_u32("first"),
      opt_u32("count")},
     [](const Call& c) -> CommandResult {
       // Returns the error early if only one of first and count was given, before the transcript
       // is touched. The lambda names its return type because that error and the normal answer
       // differ in type.
       ZTRY(how, literal_options(c));
       return count_in_transcript(c.app().state(), *c.text("id"), *c.text("find"), how);
     }},
    {"create_preset",
     {text("name"), text("instruction")},
     [](const Call& c) {
       return summarize::create_preset(c.app(), *c.text("name"), *c.text("instruction"));
     }},
    {"delete_diarization_models", {}, [](const Call& c) { return delete_diarization_models(c.app()); }},
    {"delete_embeddings",
     {text("model")},
     [](const Call& c) { return embeddings::delete_embeddings(c.app(), *c.text("model")); }},
    {"delete_gigaam", {}, [](const Call& c) { return delete_gigaam(c.app()); }},
    {"delete_llm", {text("id")}, [](const Call& c) { return delete_llm(c.app(), *c.text("id")); }},
    {"delete_model", {text("id")}, [](const Call& c) { return delete_model(c.app(), *c.text("id")); }},
    {"delete_preset",
     {text("id")},
     [](const Call& c) { return summarize::delete_preset(c.app(), *c.text("id")); }},
    {"delete_transcribe_model",
     {text("id")},
     [](const Call& c) { return delete_transcribe_model(c.app(), *c.text("id")); }},
    {"diagnostics",
     {},
     [](const Call& c) -> CommandResult {
       // The explicit return type lets both a failed report and a finished one convert to
       // CommandResult.
       ZTRY(report, diagnostics_report(c.app()));
       return report;
     }},
    {"diarization_models_info", {}, [](const Call& c) { return diarization_models_info(c.app()); }},
    {"download_diarization_models", {}, [](const Call& c) { return download_diarization_models(c.app()); }},
    {"download_embeddings",
     {text("model")},
     [](const Call& c) { return embeddings::download_embeddings(c.app(), *c.text("model")); }},
    {"download_gigaam", {}, [](const Call& c) { return download_gigaam(c.app()); }},
    {"download_llm", {text("id")}, [](const Call& c) { return download_llm(c.app(), *c.text("id")); }},
    {"download_model", {text("id")}, [](const Call& c) { return download_model(c.app(), *c.text("id")); }},
    {"download_transcribe_model",
     {text("id")},
     [](const Call& c) { return download_transcribe_model(c.app(), *c.text("id")); }},
    {"edit_segments",
     {text("id"), record("edits", fails<edits_arg>)},
     [](const Call& c) { return edit_segments(c.app().state(), *c.text("id"), *edits_arg(c)); }},
    {"embedding_models", {}, [](const Call& c) { return embeddings::embedding_models(c.app()); }},
    {"embeddings_status", {}, [](const Call& c) { return embeddings::embeddings_status(c.app()); }},
    {.name = "export_job",
     .args = {text("id"), text("format"), text("lang"), opt_bool("includeSummary")},
     .staged =
         [](const Call& c) {
           // Format and language are required texts, checked here only for being texts; which
           // values are accepted is up to export_job. includeSummary stays optional, so absent and
           // false remain distinct.
           return export_job(c.app(), *c.text("id"), *c.text("format"), *c.text("lang"),
                             *c.optional_boolean("includeSummary"));
         }},
    {.name = "find_recordings",
     .args = {path("folder")},
     .staged = [](const Call& c) -> core::Staged { return find_recordings(c.app(), *c.path("folder")); }},
    {"first_run_needed", {}, [](const Call& c) { return first_run_needed(c.app()); }},
    {.name = "folder_audio_files",
     .args = {path("path"), boolean("recursive")},
     .staged = [](const Call& c) -> core::Staged {
       // Read into a local because it is needed twice: for the label and inside the closure.
       const bool recursive = *c.boolean("recursive");
       // The label carries the recursive choice, since the path alone would not tell a deep walk
       // of a folder from a shallow one.
       return on_paths(
           *c.path("path"), recursive ? "folder_audio_files, recursive" : "folder_audio_files",
           [path = *c.path("path"), recursive] { return watch::folder_audio_files(path, recursive); });
     }},
    {.name = "folders_available",
     .args = {path_list("paths")},
     .staged = [](const Call& c) -> core::Staged { return folders_available(*c.path_list("paths")); }},
    {"get_settings", {}, get_settings},
    {"gigaam_info", {}, [](const Call& c) { return gigaam_info(c.app()); }},
    {"import_model_pack",
     {path("dir")},
     [](const Call& c) { return pack::import_model_pack(c.app(), *c.path("dir")); },
     Runs::OnOwnThread},
    {"install_update", {}, [](const Call& c) { return updates::install_update(c.app()); }, Runs::OnOwnThread},
    {"job_detail", {text("id")}, [](const Call& c) { return job_detail(c.app().state(), *c.text("id")); }},
    {"job_summary",
     {text("id")},
     [](const Call& c) { return summarize::job_summary(c.app(), *c.text("id")); }},
    {.name = "job_waveform",
     .args = {text("id")},
     .staged = [](const Call& c) { return job_waveform(c.app().state(), *c.text("id")); }},
    {"list_jobs", {}, [](const Call& c) { return worker::list_jobs(c.app()); }},
    {"list_models", {}, [](const Call& c) { return list_models(c.app()); }},
    {"list_presets", {}, [](const Call& c) { return summarize::list_presets(c.app()); }},
    {"list_transcribe_models", {}, [](const Call& c) { return list_transcribe_models(c.app()); }},
    {"llm_info", {}, [](const Call& c) { return llm_info(c.app()); }},
    {"merge_speakers",
     {text("id"), text("from"), text("into")},
     [](const Call& c) {
       // All three are strings, so a swap of from and into would compile and merge the wrong way
       // round.
       return merge_speakers(c.app().state(), *c.text("id"), *c.text("from"), *c.text("into"));
     }},
    {.name = "open_file",
     .args = {path("path")},
     .staged = [](const Call& c) -> core::Staged {
       auto path = *c.path("path");
       // An empty path names nothing to wait on, so open_file answers it at once instead of
       // through folder work.
       if (path.empty()) return open_file(path);
       // Captured by value: the local is gone by the time the work runs.
       return on_paths(path, "", [path] { return open_file(path); });
     }},
    {.name = "open_folder",
     .args = {path("path")},
     .staged = [](const Call& c) -> core::Staged {
       // The path is read twice, once for the work to wait on and once for the closure to keep.
       return on_paths(*c.path("path"), "", [path = *c.path("path")] { return open_folder(path); });
     }},
    {"open_notices", {}, [](const Call& c) { return open_notices(c.app()); }},
    {.name = "open_output_dir", .staged = [](const Call& c) { return open_output_dir(c.app()); }},
    {.name = "open_storage_dir", .staged = [](const Call& c) { return open_storage_dir(c.app()); }},
    {"open_url", {address("url")}, [](const Call& c) { return open_url(*c.path("url")); }},
    {"partial_transcript",
     {text("id")},
     [](const Call& c) { return partial_transcript(c.app().state(), *c.text("id")); }},
    {"playback_position",
     {text("id")},
     [](const Call& c) { return playback_position(c.app().state(), *c.text("id")); }},
    {"reindex_embeddings", {}, [](const Call& c) { return embeddings::reindex_embeddings(c.app()); }},
    {.name = "remove_job",
     .args = {text("id"), opt_bool("deleteFile")},
     .staged =
         [](const Call& c) {
           // Absent, null and false all become false here, so the file's deletion is requested
           // only by an explicit true. Keep that default: it decides what happens to a call that
           // leaves the key out.
           return remove_job(c.app(), *c.text("id"), c.optional_boolean("deleteFile")->value_or(false));
         }},
    {"rename_speaker",
     {text("id"), text("from"), text("to")},
     [](const Call& c) {
       return rename_speaker(c.app().state(), *c.text("id"), *c.text("from"), *c.text("to"));
     }},
    {"replace_in_transcript",
     {text("id"), text("find"), text("replace"), boolean("matchCase"), boolean("wholeWords"),
      opt_u32("first"), opt_u32("count")},
     [](const Call& c) -> CommandResult {
       // Shares its matching rules with count_in_transcript, so the same options select text in
       // the same way for a count and for the replacement.
       ZTRY(how, literal_options(c));
       // This entry fills all seven slots of ArgSpecs, so its check ends at the end of the array
       // and not at an empty key. An eighth argument would need a larger array.
       return replace_in_transcript(c.app().state(), *c.text("id"), *c.text("find"), *c.text("replace"), how);
     }},
    {"restore_default_presets",
     {},
     [](const Call& c) { return summarize::restore_default_presets(c.app()); }},
    {"runtime_info", {}, [](const Call& c) { return runtime_info(c.app()); }},
    {"save_playback_position",
     {text("id"), non_negative("positionMs")},
     [](const Call& c) {
       // The position is capped like the speaker times, so a huge number cannot turn into a
       // negative one.
       return save_playback_position(c.app().state(), *c.text("id"), as_i64(*c.non_negative("positionMs")));
     }},
    {"search_archive",
     {text("query"), record("filter", fails<filter_arg>)},
     [](const Call& c) { return search::search_archive(c.app(), *c.text("query"), *filter_arg(c)); }},
    {"search_facets", {}, [](const Call& c) { return search::search_facets(c.app()); }},
    {"search_in_job",
     {text("id"), text("query")},
     [](const Call& c) { return search::search_in_job(c.app(), *c.text("id"), *c.text("query")); }},
    {"search_in_job_semantic",
     {text("id"), text("query")},
     [](const Call& c) {
       return embeddings::search_in_job_semantic(c.app(), *c.text("id"), *c.text("query"));
     }},
    {"search_semantic",
     {text("query"), record("filter", fails<filter_arg>)},
     [](const Call& c) { return embeddings::search_semantic(c.app(), *c.text("query"), *filter_arg(c)); }},
    {"search_status", {}, [](const Call& c) { return search::search_status(c.app()); }},
    {"select_model", {text("id")}, [](const Call& c) { return select_model(c.app(), *c.text("id")); }},
    {"selected_model", {}, [](const Call& c) { return selected_model(c.app()); }},
    {"set_default_preset",
     {text("id")},
     [](const Call& c) { return summarize::set_default_preset(c.app(), *c.text("id")); }},
    {"set_job_note",
     {text("id"), opt_text("note"), opt_text("color")},
     [](const Call& c) {
       // Note and color are independent, and either may be none; null and an absent key look the
       // same to set_job_note.
       return set_job_note(c.app().state(), *c.text("id"), *c.optional_text("note"),
                           *c.optional_text("color"));
     }},
    {"set_job_preset",
     {text("id"), opt_text("presetId")},
     [](const Call& c) {
       return summarize::set_job_preset(c.app(), *c.text("id"), *c.optional_text("presetId"));
     }},
    {"set_job_speaker_count",
     {text("id"), opt_u32("count")},
     [](const Call& c) {
       // A null or absent count is passed on as none, which stays distinct from 0.
       return set_job_speaker_count(c.app().state(), *c.text("id"), *c.optional_u32("count"));
     }},
    {"start_job", {text("id")}, [](const Call& c) { return worker::start_job(c.app(), *c.text("id")); }},
    {"start_jobs",
     {text_list("ids")},
     [](const Call& c) { return worker::start_jobs(c.app(), *c.text_list("ids")); }},
    {"start_queue", {}, [](const Call& c) { return worker::start_queue(c.app()); }},
    {"stop_current", {}, [](const Call& c) { return stop_current(c.app()); }},
    {"stop_queue", {}, [](const Call& c) { return worker::stop_queue(c.app()); }},
    {.name = "storage_orphans", .staged = [](const Call& c) { return storage_orphans(c.app()); }},
    {.name = "storage_space", .staged = [](const Call& c) { return storage_space(c.app()); }},
    {.name = "storage_state", .staged = [](const Call& c) { return storage_state(c.app()); }},
    {"summarize_job",
     {text("id"), text("instruction")},
     [](const Call& c) { return summarize_job(c.app(), *c.text("id"), *c.text("instruction")); },
     Runs::OnOwnThread},
    {"undo_speaker_change",
     {text("id")},
     [](const Call& c) { return undo_speaker_change(c.app().state(), *c.text("id")); }},
    {"update_settings",
     {record("settings", fails<settings_arg>)},
     [](const Call& c) { return update_settings(c.app(), *settings_arg(c)); }},
};

}  // namespace

const Command* find_command(std::string_view name) {
  // Names are compared character by character, and an underscore sorts before lowercase letters:
  // folder_audio_files comes before folders_available. An entry out of order could make the search
  // miss it or others, with no error raised.
  auto found =
      std::lower_bound(std::begin(kCommands), std::end(kCommands), name,
                       [](const Command& command, std::string_view key) { return command.name < key; });
  // lower_bound gives the first name not less than the key, which need not be equal: "start" lands
  // on start_job and is answered with null. The end test comes first because a key after the last
  // name gives the end, which must not be read. A pointer returned here refers to the static table
  // and stays valid while the program runs.
  return found != std::end(kCommands) && found->name == name ? found : nullptr;
}

std::span<const Command> all_commands() {
  // A view of the static table itself, in name order; nothing is copied.
  return kCommands;
}

}  // namespace zaltrin::commands
