#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>

#include "app/lifecycle.h"
#include "brand/brand.h"
#include "commands/archive_commands.h"
#include "commands/call.h"
#include "commands/diagnostics.h"
#include "commands/download_commands.h"
#include "commands/export_command.h"
#include "commands/import_commands.h"
#include "commands/job_commands.h"
#include "commands/job_detail.h"
#include "commands/model_commands.h"
#include "commands/player_commands.h"
#include "commands/refusal_log.h"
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
#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"
#include "watch/watch_commands.h"
#include "worker/queue/queue_commands.h"

namespace zaltrin::commands {
namespace {

// The answer of a body that threw something other than a standard exception.
constexpr std::string_view INTERNAL_ERROR = "internal error";

// Path and PathList are texts that name files or folders, Address a web address; all three are read by
// Call::path. A refusal's log line names the first Path or PathList argument, never an Address (it may
// carry credentials) nor any other argument.
enum class Arg {
  Text,
  OptionalText,
  Boolean,
  OptionalBoolean,
  TextList,
  Path,
  PathList,
  Address,
  NonNegative,
  OptionalU32,
  Record
};

// A record argument's check: its reader's error, if it does not read.
using RecordCheck = std::optional<ArgumentError> (*)(const Call&);

struct ArgSpec {
  std::string_view key;
  Arg kind = Arg::Text;
  RecordCheck check_record = nullptr;  // Arg::Record only
};

using Body = CommandResult (*)(const Call&);
// A command that touches a user's folder or recording: its part on the database here, then the folder's
// part on the lane of what it waits on (core::FolderWork).
using StagedBody = core::Staged (*)(const Call&);

// Where a command runs (core/executors.h): most on the thread that dispatches it, which is the command
// thread; add_paths on the import thread; the task commands on threads of their own. The last two answer
// when they end, and so does the folder's part of a staged body.
enum class Runs { Here, OnImportThread, OnOwnThread };

struct Command {
  std::string_view name;
  std::array<ArgSpec, 7> args{};  // in the order they are read; unused slots have an empty key
  Body body = nullptr;
  Runs runs = Runs::Here;
  StagedBody staged = nullptr;  // in place of body
};

// A command that waits on the paths its call names and has no part before that.
core::FolderWork on_paths(std::string path, std::string same_as, std::function<CommandResult()> run) {
  return {std::move(path), std::move(same_as), std::move(run)};
}

constexpr ArgSpec text(std::string_view key) {
  return {key, Arg::Text};
}
constexpr ArgSpec opt_text(std::string_view key) {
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
  return {key, Arg::Path};
}
constexpr ArgSpec path_list(std::string_view key) {
  return {key, Arg::PathList};
}
constexpr ArgSpec address(std::string_view key) {
  return {key, Arg::Address};
}
constexpr ArgSpec non_negative(std::string_view key) {
  return {key, Arg::NonNegative};
}
constexpr ArgSpec opt_u32(std::string_view key) {
  return {key, Arg::OptionalU32};
}
constexpr ArgSpec record(std::string_view key, RecordCheck check) {
  return {key, Arg::Record, check};
}

// The records among the arguments, each read by its own reader.
ArgResult<search::SearchFilter> filter_arg(const Call& call) {
  return call.record("filter", "struct SearchFilter", search::search_filter_from_json);
}
ArgResult<storage::Settings> settings_arg(const Call& call) {
  return call.record("settings", "struct Settings", storage::parse_settings);
}
ArgResult<std::vector<SegmentEdit>> edits_arg(const Call& call) {
  return call.record("edits", "a sequence of struct SegmentEdit", segment_edits_from_json);
}

template <auto Read>
std::optional<ArgumentError> fails(const Call& call) {
  auto read = Read(call);
  if (read) return std::nullopt;
  return std::move(read).error();
}

// Times arrive as non-negative JSON integers; those beyond the signed 64-bit range are taken as its
// largest value (no stored time lies past it).
int64_t as_i64(uint64_t value) {
  return static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX));
}

// How replace_in_transcript and count_in_transcript match, and where: `first` and `count` (given together)
// name the segments to look at, else all are.
std::expected<LiteralOptions, std::string> literal_options(const Call& c) {
  LiteralOptions how{*c.boolean("matchCase"), *c.boolean("wholeWords"), std::nullopt};
  const std::optional<uint32_t> first = *c.optional_u32("first");
  const std::optional<uint32_t> count = *c.optional_u32("count");
  if (first.has_value() != count.has_value()) return std::unexpected("`first` and `count` go together");
  if (first) how.within = SegmentSpan{*first, *count};
  return how;
}

// Every command, sorted by name.
const Command kCommands[] = {
    {"add_paths",
     {path_list("paths"), opt_bool("copy"), opt_text("language"), opt_text("model")},
     [](const Call& c) {
       return add_paths(c.app(), *c.path_list("paths"), *c.optional_boolean("copy"),
                        {*c.optional_text("language"), *c.optional_text("model")});
     },
     Runs::OnImportThread},
    {"app_info", {}, [](const Call& c) { return app_info(c.app()); }},
    {"assign_speaker",
     {text("id"), non_negative("startMs"), non_negative("endMs"), opt_text("speaker")},
     [](const Call& c) {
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
       const bool recursive = *c.boolean("recursive");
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
       return merge_speakers(c.app().state(), *c.text("id"), *c.text("from"), *c.text("into"));
     }},
    {.name = "open_file",
     .args = {path("path")},
     .staged = [](const Call& c) -> core::Staged {
       auto path = *c.path("path");
       if (path.empty()) return open_file(path);
       return on_paths(path, "", [path] { return open_file(path); });
     }},
    {.name = "open_folder",
     .args = {path("path")},
     .staged = [](const Call& c) -> core::Staged {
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
       ZTRY(how, literal_options(c));
       return replace_in_transcript(c.app().state(), *c.text("id"), *c.text("find"), *c.text("replace"), how);
     }},
    {"restore_default_presets",
     {},
     [](const Call& c) { return summarize::restore_default_presets(c.app()); }},
    {"runtime_info", {}, [](const Call& c) { return runtime_info(c.app()); }},
    {"save_playback_position",
     {text("id"), non_negative("positionMs")},
     [](const Call& c) {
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

const Command* find_command(std::string_view name) {
  auto found =
      std::lower_bound(std::begin(kCommands), std::end(kCommands), name,
                       [](const Command& command, std::string_view key) { return command.name < key; });
  return found != std::end(kCommands) && found->name == name ? found : nullptr;
}

// The first argument that fails to read.
std::optional<ArgumentError> check_args(const Command& command, const Call& call) {
  for (const ArgSpec& arg : command.args) {
    if (arg.key.empty()) break;
    std::optional<ArgumentError> error;
    auto keep = [&](const auto& result) {
      if (!result) error = result.error();
    };
    switch (arg.kind) {
      case Arg::Text:
        keep(call.text(arg.key));
        break;
      case Arg::OptionalText:
        keep(call.optional_text(arg.key));
        break;
      case Arg::Boolean:
        keep(call.boolean(arg.key));
        break;
      case Arg::OptionalBoolean:
        keep(call.optional_boolean(arg.key));
        break;
      case Arg::TextList:
        keep(call.text_list(arg.key));
        break;
      case Arg::Path:
      case Arg::Address:
        keep(call.path(arg.key));
        break;
      case Arg::PathList:
        keep(call.path_list(arg.key));
        break;
      case Arg::NonNegative:
        keep(call.non_negative(arg.key));
        break;
      case Arg::OptionalU32:
        keep(call.optional_u32(arg.key));
        break;
      case Arg::Record:
        error = arg.check_record(call);
        break;
    }
    if (error) return error;
  }
  return std::nullopt;
}

// A call's answer on its way back to submit_command: the refusal log names an argument that could not
// be read by its key and what was expected, never by the answer's text, which may quote the value.
struct Answer {
  CommandResult result;
  std::optional<ArgumentError> bad_argument;
};
using AnswerSink = std::function<void(Answer)>;

// Bodies report failures as values; an exception here is a fault, kept from crossing threads.
template <class Run>
auto caught(std::string_view name, const util::Json& args, Run run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::exception& error) {
    util::logger("zaltrin_lib::commands")
        .error("command {} failed: {}", name, keep_values_out(error.what(), args));
    return CommandResult(std::unexpected(fmt::format("internal error: {}", error.what())));
  } catch (...) {
    util::logger("zaltrin_lib::commands").error("command {} failed", name);
    return CommandResult(std::unexpected(std::string(INTERNAL_ERROR)));
  }
}

Answer refusal(std::string text) {
  return {std::unexpected(std::move(text)), std::nullopt};
}

// Reads the arguments and runs the body here, the folder's part of a staged body too.
Answer run_command(const Command& command, core::AppHandle& app, const util::Json& args) {
  Call call(app, command.name, args);
  if (auto error = check_args(command, call)) return {std::unexpected(error->answer()), std::move(error)};
  if (auto state = call.state(); !state) return refusal(std::move(state).error());
  if (command.staged)
    return {core::answer_here(caught(command.name, args, [&] { return command.staged(call); })),
            std::nullopt};
  return {caught(command.name, args, [&] { return command.body(call); }), std::nullopt};
}

// A staged body's part on the database here; the folder's part, if it comes to that, on its lane.
void run_staged(const Command& command, core::AppHandle& app, core::AppState& state, const util::Json& args,
                AnswerSink respond) {
  Call call(app, command.name, args);
  if (auto error = check_args(command, call))
    return respond({std::unexpected(error->answer()), std::move(error)});
  core::Staged staged = caught(command.name, args, [&] { return command.staged(call); });
  if (auto* result = std::get_if<CommandResult>(&staged)) return respond({std::move(*result), std::nullopt});
  auto shared_respond = std::make_shared<AnswerSink>(std::move(respond));
  auto answer = [shared_respond](const CommandResult& result) { (*shared_respond)({result, std::nullopt}); };
  // A fault in a folder's part is logged and answered as a fault of the command.
  auto guarded = [&](core::FolderWork& work) {
    work.run = [name = command.name, args, run = std::move(work.run)] { return caught(name, args, run); };
  };
  std::expected<void, std::error_code> started;
  if (auto* work = std::get_if<core::FolderWork>(&staged)) {
    guarded(*work);
    started = state.executors.start_folder_work(std::move(*work), answer);
  } else {
    auto& looks = std::get<core::FolderLooks>(staged);
    for (core::FolderWork& look : looks.looks) guarded(look);
    started = state.executors.start_folder_looks(std::move(looks), answer);
  }
  if (!started) (*shared_respond)(refusal(util::os_error_text(started.error())));
}

// What the log may say of an answer: nothing of a value; of an argument that could not be read its key
// and what was expected; else the answer's text with the values of the call's arguments kept out.
std::optional<std::string> logged_refusal(const Answer& answer, const util::Json& args) {
  if (answer.result) return std::nullopt;
  if (answer.bad_argument) return answer.bad_argument->log_text();
  return keep_values_out(answer.result.error(), args);
}

// dispatch_command, answering with what the refusal log needs.
bool route(core::AppHandle& app, std::string_view name, const util::Json& args, AnswerSink respond) {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  core::AppState* state = app.try_state();
  if (command->staged && state != nullptr) {
    run_staged(*command, app, *state, args, std::move(respond));
    return true;
  }
  if (command->runs == Runs::Here || state == nullptr) {
    respond(run_command(*command, app, args));  // without a state: the state error
    return true;
  }
  // Commands that run elsewhere own a copy of their arguments and answer when they end.
  auto shared_respond = std::make_shared<AnswerSink>(std::move(respond));
  auto run = [command, &app, args, shared_respond] { (*shared_respond)(run_command(*command, app, args)); };
  if (command->runs == Runs::OnImportThread) {
    if (!state->executors.post_import(std::move(run)))
      (*shared_respond)(refusal(std::string(COMMANDS_CLOSED)));
    return true;
  }
  if (auto started = state->executors.start_task(std::move(run)); !started)
    (*shared_respond)(refusal(util::os_error_text(started.error())));
  return true;
}

// The path a refusal's log line names: the command's first path argument as the call gave it, for a
// list its first path and how many follow; empty when there is none.
std::string logged_path(const Command* command, const util::Json& args) {
  if (command == nullptr || !args.is_object()) return "";
  for (const ArgSpec& arg : command->args) {
    if (arg.kind != Arg::Path && arg.kind != Arg::PathList) continue;
    const auto found = args.find(arg.key);
    if (found == args.end()) return "";
    if (arg.kind == Arg::Path) return found->is_string() ? found->get<std::string>() : "";
    if (!found->is_array() || found->empty() || !found->front().is_string()) return "";
    const std::string first = found->front().get<std::string>();
    if (found->size() == 1) return first;
    return fmt::format("{} and {} more", first, found->size() - 1);
  }
  return "";
}

// Commands that only raise a stop flag and must reach a command that is still running.
bool runs_at_once(std::string_view name) {
  return name == "cancel_copy";
}

}  // namespace

RefusalLog& refusal_log() {
  static auto* log = [] {
    auto* made = new RefusalLog();  // never destroyed: task threads may answer at exit
    app::add_exit_step([made] { made->write_pending(); });
    return made;
  }();
  return *log;
}

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::span<const std::string_view> command_names() {
  static const auto names = [] {
    std::vector<std::string_view> list;
    for (const auto& command : kCommands) list.push_back(command.name);
    return list;
  }();
  return names;
}

bool dispatch_command(core::AppHandle& app, std::string_view name, const util::Json& args,
                      Responder respond) {
  return route(app, name, args,
               [respond = std::move(respond)](Answer answer) { respond(std::move(answer.result)); });
}

void submit_command(core::AppHandle& app, std::string name, util::Json args, Responder respond) {
  core::AppState* state = app.try_state();
  const bool at_once = state == nullptr || runs_at_once(name);
  const Command* command = find_command(name);
  // The call's arguments, shared with its answer, which keeps their values out of the log.
  auto shared_args = std::make_shared<const util::Json>(std::move(args));
  // Every answer passes here, whichever thread gives it; a refusal leaves its trace in the log.
  auto answer = std::make_shared<AnswerSink>([name, path = logged_path(command, *shared_args),
                                              is_command = command != nullptr, shared_args,
                                              respond = std::move(respond)](Answer given) {
    if (auto refused = logged_refusal(given, *shared_args))
      refusal_log().refused(name, path, *refused, is_command);
    else
      refusal_log().answered();
    respond(std::move(given.result));
  });
  auto run = [&app, name, shared_args, answer] {
    try {
      if (!route(app, name, *shared_args, *answer)) (*answer)(refusal(command_not_found(name)));
    } catch (const std::exception& error) {
      util::logger("zaltrin_lib::commands")
          .error("command {} failed: {}", name, keep_values_out(error.what(), *shared_args));
      (*answer)(refusal(error.what()));
    } catch (...) {
      (*answer)(refusal("command failed"));
    }
  };
  if (at_once) {
    run();
  } else if (!state->executors.post_command(std::move(run))) {
    (*answer)(refusal(std::string(COMMANDS_CLOSED)));
  }
}

}  // namespace zaltrin::commands
