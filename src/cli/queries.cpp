// The terminal commands that read the archive (list, search, models) and the export of one job.
#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "cli/dispatch.h"
#include "cli/verbs.h"
#include "commands/export_command.h"
#include "storage/db/job.h"
#include "util/paths.h"

namespace zaltrin::cli {
namespace {

namespace fs = std::filesystem;

// Reading a string out of a null or a number would throw, so such a value becomes the fallback
// instead.
std::string text_or(const util::Json& value, std::string_view fallback = "") {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// Keeps a record on one row of the text output. Characters are replaced one for one, so "\r\n"
// becomes two spaces.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

// Milliseconds are cut to whole seconds, not rounded: 3723999 gives 3723 s, shown as 1:02:03.
std::string clock_time(int64_t ms) {
  const int64_t seconds = ms / 1000;
  if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

// The dispatcher's failure as a message; exit code 1.
int command_failed(Terminal& terminal, const std::string& what, const std::string& error) {
  return fail(terminal, EXIT_SOME_FAILED, fmt::format("{}: {}", what, error));
}

// A job by id, else by its recording's path.
std::optional<util::Json> find_job(const util::Json& jobs, const std::string& key, const Terminal& terminal) {
  // The whole list is searched by id before any path is compared, so an id wins over a recording
  // path. Among jobs that share a path, the first in the list's order is taken.
  for (const auto& job : jobs)
    if (job["id"] == key) return job;
  const std::string path = absolute_path(key, terminal);
  for (const auto& job : jobs)
    if (job["sourcePath"] == path) return job;
  return std::nullopt;
}

}  // namespace

// Joining with an absolute right-hand path drops the left one, so only relative paths start from
// the working folder: with /home/a, "b.wav" becomes /home/a/b.wav while /x/b.wav stays. The folder
// comes from the terminal and not from this process, because the command may belong to another
// launch.
std::string absolute_path(const std::string& path, const Terminal& terminal) {
  return util::normal_absolute_path(fs::path(terminal.cwd()) / path).string();
}

// Returns the code it was given, so that a caller can print the message and leave in one
// statement.
int fail(Terminal& terminal, int code, const std::string& message) {
  terminal.err(fmt::format("zaltrin: {}\n", message));
  return code;
}

// A missing name is passed on as nullopt and not as empty text, so job_name can tell the two
// apart.
std::string job_shown_name(const util::Json& job) {
  const auto& name = job["sourceName"];
  return storage::job_name(
      text_or(job["sourcePath"]),
      name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt);
}

std::string output_folder(const Invocation& invocation, const std::string& settings_output,
                          const Terminal& terminal) {
  // The command's own folder comes first, then the one in the settings, then the launch's working
  // folder. Relative settings paths also start from that working folder.
  if (invocation.output) return absolute_path(*invocation.output, terminal);
  if (!settings_output.empty()) return absolute_path(settings_output, terminal);
  return absolute_path(".", terminal);
}

// The folder need not exist yet: the check climbs to the nearest existing ancestor and judges that
// one. For /data/out/new where only /data exists, /data has to be a writable folder. Nothing is
// created here.
std::optional<std::string> output_folder_problem(const std::string& folder) {
  fs::path existing = folder;
  std::error_code ec;
  while (!fs::exists(existing, ec)) {
    // The parent of "/" is "/" itself, so without this comparison the climb would not end there; a
    // single relative component has no parent at all.
    if (!existing.has_parent_path() || existing.parent_path() == existing) break;
    existing = existing.parent_path();
  }
  // A regular file in the middle of the path ends the climb too: for /data/a.txt/out it stops at
  // a.txt and is reported here.
  if (!fs::is_directory(existing, ec))
    return fmt::format("cannot write into {}: {} is not a folder", folder, existing.string());
  // Creating an entry in a folder takes both write and search permission, hence the two flags.
  if (::access(existing.c_str(), W_OK | X_OK) != 0)
    return fmt::format("cannot write into {}: {} is not writable", folder, existing.string());
  return std::nullopt;
}

int run_list(core::AppHandle& app, const Invocation& invocation, Terminal& terminal) {
  auto queue = call_command(app, "list_jobs");
  if (!queue) return command_failed(terminal, "cannot list the jobs", queue.error());
  util::Json jobs = util::Json::array();
  // The rows are moved out of the answer, which must not be read again after this loop.
  for (auto& job : (*queue)["jobs"])
    if (!invocation.status || job["status"] == *invocation.status) jobs.push_back(std::move(job));
  if (invocation.json) {
    // By default dump throws on text that is not valid UTF-8, and file names on Linux can hold
    // arbitrary bytes; the replace handler writes a substitute character instead.
    terminal.out(jobs.dump(-1, ' ', false, util::Json::error_handler_t::replace) + "\n");
    return EXIT_DONE;
  }
  std::string text;
  for (const auto& job : jobs) {
    const double progress = job["progress"].is_number() ? job["progress"].get<double>() : 0.0;
    // Rounding down keeps an unfinished job below 100: a progress of 0.996 shows as 99%.
    text += fmt::format("{}  {:<8} {:>3}%  {}\n", text_or(job["id"]), text_or(job["status"]),
                        static_cast<int>(std::floor(progress * 100)), one_line(job_shown_name(job)));
  }
  terminal.out(text);
  return EXIT_DONE;
}

int run_search(core::AppHandle& app, const Invocation& invocation, Terminal& terminal) {
  std::string query;
  // The operands are joined with single spaces, so the words big and red search for "big red"
  // whether or not the shell received them quoted.
  for (const auto& word : invocation.operands) query += (query.empty() ? "" : " ") + word;
  const char* command = invocation.meaning ? "search_semantic" : "search_archive";
  auto found = call_command(app, command, {{"query", query}, {"filter", util::Json::object()}});
  if (!found) return command_failed(terminal, "the search failed", found.error());
  if (invocation.json) {
    terminal.out(found->dump(-1, ' ', false, util::Json::error_handler_t::replace) + "\n");
    return EXIT_DONE;
  }
  std::string text;
  for (const auto& hit : (*found)["hits"]) {
    text += fmt::format("{}  {}  {}\n", one_line(text_or(hit["sourcePath"])),
                        clock_time(hit["startMs"].get<int64_t>()), one_line(text_or(hit["snippet"])));
  }
  terminal.out(text);
  return EXIT_DONE;
}

// Gathers five answers first and builds rows only when all have succeeded, so a partial list is
// never printed. The rows then serve both the JSON and the text form.
int run_models(core::AppHandle& app, const Invocation& invocation, Terminal& terminal) {
  auto settings = call_command(app, "get_settings");
  auto whisper = call_command(app, "list_models");
  auto selected = call_command(app, "selected_model");
  auto transcribe = call_command(app, "list_transcribe_models");
  auto gigaam = call_command(app, "gigaam_info");
  for (const auto* answer : {&settings, &whisper, &selected, &transcribe, &gigaam})
    if (!*answer) return command_failed(terminal, "cannot list the models", answer->error());
  // One row a model: its engine (the settings' `engine` value that uses it), id, presence.
  util::Json models = util::Json::array();
  for (const auto& model : *whisper)
    models.push_back({{"engine", "whisper"},
                      {"id", model["id"]},
                      {"installed", model["installed"]},
                      {"sizeHintMb", model["sizeHintMb"]}});
  // For these models the id doubles as the engine value, whereas the whisper rows above share one
  // engine and differ by id.
  for (const auto& model : *transcribe)
    models.push_back({{"engine", model["id"]},
                      {"id", model["id"]},
                      {"installed", model["installed"]},
                      {"sizeHintMb", model["sizeHintMb"]}});
  models.push_back({{"engine", "gigaam"},
                    {"id", "gigaam"},
                    {"installed", (*gigaam)["installed"]},
                    {"sizeHintMb", (*gigaam)["sizeHintMb"]}});
  const std::string engine = text_or((*settings)["engine"]);
  // The whisper engine has several models, so the selected one has to be asked for; for another
  // engine its own name is the id to match.
  const std::string in_use = engine == "whisper" ? text_or(*selected) : engine;
  // Engine and id both have to match. With the engine "gigaam", in_use is "gigaam" as well and the
  // gigaam row is marked; the whisper rows fail on the engine, whichever of them is selected.
  for (auto& model : models) model["inUse"] = model["engine"] == engine && model["id"] == in_use;
  if (invocation.json) {
    terminal.out(util::Json{{"engine", engine}, {"models", models}}.dump() + "\n");
    return EXIT_DONE;
  }
  std::string text;
  bool missing = false;
  for (const auto& model : models) {
    // Comparing with true instead of converting means that a null or another type counts as
    // missing and does not throw.
    const bool installed = model["installed"] == true;
    missing = missing || !installed;
    text += fmt::format("{:<12} {:<12} {:<9} {:>5} MB{}\n", text_or(model["engine"]), text_or(model["id"]),
                        installed ? "installed" : "missing", model["sizeHintMb"].dump(),
                        model["inUse"] == true ? "  (in use)" : "");
  }
  terminal.out(text);
  // The hint goes to standard error so that standard output holds nothing but the table.
  if (missing)
    terminal.err(
        "Missing models are downloaded in the window (Settings, Models) or imported from a model pack.\n");
  return EXIT_DONE;
}

int run_export(core::AppHandle& app, const Invocation& invocation, Terminal& terminal) {
  auto queue = call_command(app, "list_jobs");
  if (!queue) return command_failed(terminal, "cannot list the jobs", queue.error());
  auto settings = call_command(app, "get_settings");
  if (!settings) return command_failed(terminal, "cannot read the settings", settings.error());
  // The invocation must carry at least one operand: front() on an empty vector is undefined.
  const std::string& key = invocation.operands.front();
  auto job = find_job((*queue)["jobs"], key, terminal);
  if (!job) return fail(terminal, EXIT_USAGE, fmt::format("no job has the id or the recording {}", key));
  if ((*job)["status"] != "done")
    return fail(terminal, EXIT_USAGE,
                fmt::format("{} is not transcribed (its job is {})", job_shown_name(*job),
                            text_or((*job)["status"])));
  const std::string folder = output_folder(invocation, text_or((*settings)["outputDir"]), terminal);
  if (auto problem = output_folder_problem(folder)) return fail(terminal, EXIT_USAGE, *problem);
  util::Json written = util::Json::array();
  int code = EXIT_DONE;
  // The formats are exported independently. When one fails, its message is printed and the exit
  // code becomes EXIT_SOME_FAILED, but the loop goes on and the paths of the others are still
  // reported.
  for (const auto& format : invocation.formats) {
    auto path =
        commands::export_job_into(app, text_or((*job)["id"]), format, labels_language(terminal), folder);
    if (!path) {
      code = fail(terminal, EXIT_SOME_FAILED, fmt::format("cannot export as {}: {}", format, path.error()));
      continue;
    }
    written.push_back(*path);
    // Text output names each file as soon as it is written; JSON output waits, so that the result
    // is one array.
    if (!invocation.json) terminal.out(*path + "\n");
  }
  if (invocation.json) terminal.out(written.dump() + "\n");
  return code;
}

// The stop flag reaches the transcription alone; the other verbs run to their end once begun.
int run_invocation(core::AppHandle& app, const Invocation& invocation, Terminal& terminal,
                   const std::atomic<bool>& stop) {
  switch (invocation.verb) {
    case Verb::Transcribe:
      return run_transcribe(app, invocation, terminal, stop);
    case Verb::List:
      return run_list(app, invocation, terminal);
    case Verb::Search:
      return run_search(app, invocation, terminal);
    case Verb::Models:
      return run_models(app, invocation, terminal);
    case Verb::Export:
      return run_export(app, invocation, terminal);
  }
  return EXIT_USAGE;
}

}  // namespace zaltrin::cli
