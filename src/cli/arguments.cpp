/*
 * Turns a launch's arguments into an Invocation to run, a text to print or a usage error, without
 * running anything. is_terminal_launch first tells commands from window launches; parse_arguments
 * answers help and version itself and passes a command to parse_verb. That function is driven by
 * two tables: OPTION_NAMES gives each option's spelling and whether it takes a value, and verbs()
 * says which options and how many operands a command accepts. take_option checks a value and
 * stores it, and the first error ends the parse.
 */
#include "cli/arguments.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "brand/build_facts.h"
#include "commands/player_commands.h"
#include "storage/settings/job_recognition.h"

namespace zaltrin::cli {
namespace {

// The exit statuses described at the end are the EXIT_ constants of the header, so the two must
// change together.
constexpr std::string_view MAIN_HELP =
    "Usage: zaltrin [FILE...]\n"
    "       zaltrin COMMAND [OPTION...]\n"
    "\n"
    "Without a command, opens the window (with FILEs added to the queue).\n"
    "\n"
    "Commands:\n"
    "  transcribe FILE|FOLDER...  transcribe recordings and write their exports\n"
    "  list                       list the jobs of the queue and the archive\n"
    "  search QUERY               search every transcript\n"
    "  export ID|FILE             write the exports of one transcribed recording\n"
    "  models                     list the recognition models, installed and missing\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help (zaltrin COMMAND --help: the command's)\n"
    "      --version  show the version\n"
    "\n"
    "The commands work on the queue and archive of the window: when the window runs, they hand their\n"
    "work to it; otherwise they run without a display. Exit status: 0 every file done, 1 some failed or\n"
    "were skipped, 2 bad usage or input, 130 stopped by Ctrl+C.\n";

// Plain text, not built from the tables: a new option, format or speaker limit has to be written
// here as well as in the code that checks it.
constexpr std::string_view TRANSCRIBE_HELP =
    "Usage: zaltrin transcribe FILE|FOLDER... [--format LIST] [--output DIR] [--language ru|en|auto]\n"
    "                          [--model ID] [--speakers N|off] [--copy|--no-copy] [--json]\n"
    "\n"
    "Adds the recordings (wav, mp3, m4a, ogg, flac; folders at any depth) to the queue, waits until\n"
    "they are transcribed and writes their exports. Progress goes to standard error, the paths of the\n"
    "written files to standard output. Ctrl+C stops the job that runs and leaves the rest queued: the\n"
    "same command finishes them later.\n"
    "\n"
    "Options:\n"
    "  --format LIST  comma-separated formats: srt, vtt, txt, md, docx, json\n"
    "                 (default: the automatic export's formats of the settings, else txt)\n"
    "  --output DIR   the folder to write into (default: the settings' output folder, else the\n"
    "                 current folder)\n"
    "  --language ru|en|auto  the language of the recordings, or auto: found out by the recogniser\n"
    "                 (default: the settings' language when each job runs)\n"
    "  --model ID     the recognition model, as 'zaltrin models' names it; it must be installed\n"
    "                 (default: the settings' model when each job runs)\n"
    "  --speakers N|off  how many speakers the recordings have (1 to 20), or off: no speakers\n"
    "                 are told apart (default: found out, when the settings separate speakers)\n"
    "  --copy, --no-copy  copy the recordings into the storage folder first, or use them where they\n"
    "                 are (default: as the settings say for added files)\n"
    "  --json         print one JSON document with every file's outcome\n"
    "\n"
    "--language and --model hold for the recordings this command adds to the queue; one already there\n"
    "keeps the language and model it was added with.\n";

constexpr std::string_view LIST_HELP =
    "Usage: zaltrin list [--status STATUS] [--json]\n"
    "\n"
    "Lists the jobs, oldest first: id, status, progress and recording.\n"
    "\n"
    "Options:\n"
    "  --status STATUS  only the jobs in this status: queued, running, done, failed, canceled\n"
    "  --json           print the jobs as one JSON array\n";

constexpr std::string_view SEARCH_HELP =
    "Usage: zaltrin search QUERY... [--meaning] [--json]\n"
    "\n"
    "Searches every transcript: one line a hit with the recording, the time and the words around it.\n"
    "\n"
    "Options:\n"
    "  --meaning  search by meaning (needs the semantic index) instead of by words\n"
    "  --json     print the results as one JSON document\n";

constexpr std::string_view EXPORT_HELP =
    "Usage: zaltrin export ID|FILE --format LIST [--output DIR] [--json]\n"
    "\n"
    "Writes the exports of one transcribed recording, named by its job id or its file, and prints\n"
    "their paths.\n"
    "\n"
    "Options:\n"
    "  --format LIST  comma-separated formats: srt, vtt, txt, md, docx, json\n"
    "  --output DIR   the folder to write into (default: the settings' output folder, else the\n"
    "                 current folder)\n"
    "  --json         print the written paths as one JSON array\n";

constexpr std::string_view MODELS_HELP =
    "Usage: zaltrin models [--json]\n"
    "\n"
    "Lists the recognition models, installed and missing, and the one the settings choose.\n"
    "\n"
    "Options:\n"
    "  --json  print the list as one JSON document\n";

// Matched exactly, so "Done" is refused. The same words are spelled out in LIST_HELP and in
// take_option's error message.
constexpr std::array<std::string_view, 5> STATUSES = {"queued", "running", "done", "failed", "canceled"};

// What an option does, apart from its spelling. It links a row of OPTION_NAMES to the commands
// that accept it and to its case in take_option.
enum class Takes { Formats, Output, Status, Language, Model, Speakers, Copy, NoCopy, Meaning, Json };

struct VerbForm {
  std::string_view word;
  Verb verb;
  std::string_view help;
  // An option absent from this list is reported as unknown for the command, even if another
  // command has it: "zaltrin list --copy" is an error.
  std::vector<Takes> options;
  size_t min_operands;
  size_t max_operands;  // SIZE_MAX: any
};

// Built on first use and never changed afterwards, so the pointers that find_verb returns into it
// stay valid.
const std::vector<VerbForm>& verbs() {
  static const std::vector<VerbForm> table = {
      {"transcribe",
       Verb::Transcribe,
       TRANSCRIBE_HELP,
       {Takes::Formats, Takes::Output, Takes::Language, Takes::Model, Takes::Speakers, Takes::Copy,
        Takes::NoCopy, Takes::Json},
       1,
       SIZE_MAX},
      {"list", Verb::List, LIST_HELP, {Takes::Status, Takes::Json}, 0, 0},
      {"search", Verb::Search, SEARCH_HELP, {Takes::Meaning, Takes::Json}, 1, SIZE_MAX},
      {"export", Verb::Export, EXPORT_HELP, {Takes::Formats, Takes::Output, Takes::Json}, 1, 1},
      {"models", Verb::Models, MODELS_HELP, {Takes::Json}, 0, 0},
  };
  return table;
}

// Matches the whole word, case included; null means that the word is no command.
const VerbForm* find_verb(std::string_view word) {
  for (const VerbForm& form : verbs())
    if (form.word == word) return &form;
  return nullptr;
}

// A null form is for errors found before a command is known. For list and "unknown option
// '--copy'" the text is "zaltrin list: unknown option '--copy'", then "Try 'zaltrin list --help'."
// on a second line.
UsageError usage(const VerbForm* form, const std::string& what) {
  const std::string name = form ? fmt::format("zaltrin {}", form->word) : "zaltrin";
  return {fmt::format("{}: {}\nTry '{} --help'.\n", name, what, name)};
}

// "srt,txt" → {"srt","txt"}, each checked, repeats dropped.
std::variant<std::vector<std::string>, std::string> read_formats(std::string_view list) {
  std::vector<std::string> formats;
  size_t start = 0;
  // The bound is inclusive so that an empty last piece is still checked: in "srt," the second pass
  // starts at 4, the list's size, reads "" and reports an unknown format. An empty list fails in
  // the same way. After the last piece, start is size + 1 and the loop ends.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string format(list.substr(start, comma - start));
    // The unsigned char parameter matters, since tolower is undefined for negative values other
    // than EOF. Spaces are not trimmed, so "srt, txt" fails on " txt".
    std::ranges::transform(format, format.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::ranges::find(export_formats(), format) == export_formats().end())
      return fmt::format("unknown format '{}' (formats: srt, vtt, txt, md, docx, json)", format);
    // Compared after lower-casing, so "SRT,txt,srt" gives "srt" and "txt", in the order of first
    // mention.
    if (std::ranges::find(formats, format) == formats.end()) formats.push_back(format);
    start = comma + 1;
  }
  return formats;
}

// Takes one option into the invocation; the error text when it does not fit.
std::optional<std::string> take_option(Takes kind, const std::string& name,
                                       const std::optional<std::string>& value, Invocation& into) {
  // The cases that read *value rely on parse_verb having supplied one, which it does for options
  // marked has_value in OPTION_NAMES. A wrong flag there would dereference an empty optional here.
  switch (kind) {
    case Takes::Formats: {
      auto formats = read_formats(*value);
      if (auto* error = std::get_if<std::string>(&formats)) return *error;
      // Replaces the earlier list, so with a repeated --format the last one counts.
      into.formats = std::get<std::vector<std::string>>(std::move(formats));
      return std::nullopt;
    }
    case Takes::Output:
      if (value->empty()) return fmt::format("{} needs a folder", name);
      into.output = *value;
      return std::nullopt;
    case Takes::Status:
      if (std::ranges::find(STATUSES, *value) == STATUSES.end())
        return fmt::format("unknown status '{}' (statuses: queued, running, done, failed, canceled)", *value);
      into.status = *value;
      return std::nullopt;
    case Takes::Language:
      if (!storage::is_recognition_language(*value))
        return fmt::format("--language takes ru, en or auto, not '{}'", *value);
      into.language = *value;
      return std::nullopt;
    case Takes::Model:
      if (value->empty()) return fmt::format("{} needs a model's id", name);
      into.model = *value;
      return std::nullopt;
    case Takes::Speakers: {
      // Off is stored as 0, which stays distinct from an unset optional, meaning that the option
      // was not given. A typed 0 is refused by the range check below.
      if (*value == "off") {
        into.speakers = 0;
        return std::nullopt;
      }
      // Checking digits and length first keeps stoi from throwing on text or huge numbers. "07"
      // passes and gives 7; "+3" and "100" fail, leave count at 0 and are refused. A limit above
      // 99 would need a longer length here too.
      const bool digits = !value->empty() && value->size() <= 2 &&
                          std::ranges::all_of(*value, [](unsigned char c) { return std::isdigit(c); });
      const int count = digits ? std::stoi(*value) : 0;
      if (count < 1 || count > static_cast<int>(commands::MAX_SPEAKER_COUNT))
        return fmt::format("--speakers takes a number from 1 to {} or off, not '{}'",
                           commands::MAX_SPEAKER_COUNT, *value);
      into.speakers = static_cast<uint32_t>(count);
      return std::nullopt;
    }
    case Takes::Copy:
    case Takes::NoCopy:
      // Both options write the same field, so the last one typed wins; unset means that neither
      // was given.
      into.copy = kind == Takes::Copy;
      return std::nullopt;
    case Takes::Meaning:
      into.meaning = true;
      return std::nullopt;
    case Takes::Json:
      into.json = true;
      return std::nullopt;
  }
  // Each enumerator's case returns above; this only gives the function a result for a value
  // outside the enum.
  return std::nullopt;
}

struct OptionName {
  std::string_view name;
  Takes kind;
  bool has_value;
};

// The has_value flag decides whether parse_verb consumes the following argument. The array's size
// is written out, so it must grow with a new row.
constexpr std::array<OptionName, 10> OPTION_NAMES = {{{"--copy", Takes::Copy, false},
                                                      {"--no-copy", Takes::NoCopy, false},
                                                      {"--format", Takes::Formats, true},
                                                      {"--output", Takes::Output, true},
                                                      {"--language", Takes::Language, true},
                                                      {"--model", Takes::Model, true},
                                                      {"--speakers", Takes::Speakers, true},
                                                      {"--status", Takes::Status, true},
                                                      {"--meaning", Takes::Meaning, false},
                                                      {"--json", Takes::Json, false}}};

// Reads the arguments from left to right, starting at index 2 because the program and the command
// word come before. Operands and options may be mixed; the operand counts and export's required
// format are checked only once all arguments are read.
Parsed parse_verb(const VerbForm& form, const std::vector<std::string>& args) {
  Invocation invocation;
  invocation.verb = form.verb;
  bool options_end = false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as operands. The size test also keeps front() from
    // being called on an empty string. After "--" everything is an operand, which lets a file
    // named "-talk.wav" be given.
    if (options_end || arg.size() < 2 || arg.front() != '-') {
      invocation.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // Returns before the final checks, so "zaltrin export --help" works without a recording or
    // --format. An error in an earlier argument still comes first.
    if (arg == "--help" || arg == "-h") return Printout{std::string(form.help)};
    // Only the first "=" splits: "--output=a=b" gives the name "--output" and the value "a=b".
    // Without one, find returns npos and substr takes the whole argument.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const auto option = std::ranges::find(OPTION_NAMES, name, &OptionName::name);
    if (option == OPTION_NAMES.end() || std::ranges::find(form.options, option->kind) == form.options.end())
      return usage(&form, fmt::format("unknown option '{}'", name));
    std::optional<std::string> value;
    // An attached value may be empty, as in "--output="; it is still a value, and take_option
    // judges it.
    if (equals != std::string::npos) {
      if (!option->has_value) return usage(&form, fmt::format("{} takes no value", name));
      value = arg.substr(equals + 1);
    } else if (option->has_value) {
      if (i + 1 >= args.size()) return usage(&form, fmt::format("{} needs a value", name));
      // The next argument is taken whatever it looks like, so "--output --json" names a folder
      // "--json". Advancing i keeps the loop from reading it a second time.
      value = args[++i];
    }
    if (auto error = take_option(option->kind, name, value, invocation)) return usage(&form, *error);
  }
  // Only search, transcribe and export require an operand, so the second message serves the latter
  // two.
  if (invocation.operands.size() < form.min_operands)
    return usage(&form, form.verb == Verb::Search ? "what to search for?" : "which recordings?");
  // The index picks the first surplus operand: for "export a b" the maximum is 1 and operands[1]
  // is "b". With SIZE_MAX the test is never true.
  if (invocation.operands.size() > form.max_operands)
    return usage(&form, fmt::format("unexpected argument '{}'", invocation.operands[form.max_operands]));
  // Transcribe may leave the formats empty and get a default later; export may not.
  if (form.verb == Verb::Export && invocation.formats.empty()) return usage(&form, "--format is required");
  return invocation;
}

}  // namespace

// read_formats accepts exactly these names. The static makes the returned reference valid for the
// rest of the run.
const std::vector<std::string>& export_formats() {
  static const std::vector<std::string> formats = {"srt", "vtt", "txt", "md", "docx", "json"};
  return formats;
}

// Looks at the first argument alone and does not check the rest. A file called "list" in the
// current folder is therefore taken as the command, while "./list" opens the window.
bool is_terminal_launch(const std::vector<std::string>& args) {
  if (args.size() < 2) return false;
  const std::string& first = args[1];
  return find_verb(first) != nullptr || first == "help" || first == "--help" || first == "-h" ||
         first == "--version";
}

// Expects a launch that is_terminal_launch accepted, but still answers a missing or unknown
// command with a usage error.
Parsed parse_arguments(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage(nullptr, "no command");
  const std::string& first = args[1];
  if (first == "--version") return Printout{fmt::format("zaltrin {}\n", brand::build_facts().version)};
  if (first == "--help" || first == "-h") return Printout{std::string(MAIN_HELP)};
  if (first == "help") {
    // "zaltrin help" prints the main help, and "zaltrin help export" the same text as "zaltrin
    // export --help". Words after the command are not looked at.
    if (args.size() < 3) return Printout{std::string(MAIN_HELP)};
    if (const VerbForm* form = find_verb(args[2])) return Printout{std::string(form->help)};
    return usage(nullptr, fmt::format("unknown command '{}'", args[2]));
  }
  const VerbForm* form = find_verb(first);
  if (form == nullptr) return usage(nullptr, fmt::format("unknown command '{}'", first));
  return parse_verb(*form, args);
}

}  // namespace zaltrin::cli
