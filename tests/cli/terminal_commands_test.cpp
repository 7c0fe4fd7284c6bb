// The terminal commands of the desktop program, run as installed with the stand-in recogniser, with no
// display: without a session bus the command is the one instance for its duration; on a bus of the
// test's own, a later command hands its work to the instance that runs.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "installed_zaltrin.h"
#include "models/catalog.h"
#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/fake_engine.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/temp_dir.h"
#include "util/json_reader.h"

extern char** environ;

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* TRANSCRIPT = R"({"transcription": [
  {"offsets": {"from": 0, "to": 900}, "text": " Good morning."},
  {"offsets": {"from": 1000, "to": 1900}, "text": " We met to plan the budget."}
]})";

// In order of name, which is also the order in which the program prints the results of the folder;
// the expected output is built by walking this list.
const std::vector<std::string> RECORDINGS = {"one.wav", "three.wav", "two.wav"};

// A home with the program installed, a Whisper model (a stand-in file), Whisper on the CPU without
// speakers or summaries, and a folder of three short recordings.
class TerminalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings go straight into the database before the program first runs. Speakers,
    // summaries and the semantic index are off, so Whisper is the one engine a job needs. The
    // template {name} names each export after its recording, and the tests count on that when they
    // look for one.txt or two.srt.
    write_settings([](storage::Settings& settings) {
      settings.engine = "whisper";
      settings.language = "en";
      settings.gpu = false;
      settings.diarization = false;
      settings.summarize = false;
      settings.semantic_index = false;
      settings.filename_template = "{name}";
    });
    install_whisper_model(zaltrin.data());
    for (const auto& name : RECORDINGS)
      write_wav_s16(recordings / name, 16000, 1, std::vector<int16_t>(32000, 1000));
  }

  // Loads, changes and saves, so a test that alters one setting keeps the others from SetUp. The
  // database is open only during this call, which leaves it free for the program started next. A
  // failed assertion here leaves this function, not the test that called it.
  void write_settings(const std::function<void(storage::Settings&)>& change) {
    fs::create_directories(zaltrin.data());
    auto db = storage::open_db(zaltrin.data() / "zlt.db");
    ASSERT_TRUE(db.has_value());
    auto settings = storage::load_settings(*db, zaltrin.data());
    change(settings);
    ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
  }

  // Places a scripted whisper-cli where the installed program looks for its engine. The handle
  // returned tells which calls it received and with which arguments, which is how tests see the
  // language and model a job ran with.
  FakeEngine install_whisper(const util::Json& scenario) {
    return install_fake_engine(zaltrin.resources() / "whisper", "whisper-cli", scenario);
  }

  // Reads the jobs through the program's own list command and not from the database. On a session
  // bus the running instance answers it, so a test can look at the queue while that instance is at
  // work.
  util::Json jobs() {
    auto listed = zaltrin.run({"list", "--json"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    return util::Json::parse(listed.out);
  }

  // Must stay the first member: the two below are built from its path, and as members are
  // destroyed in reverse order, the folder goes last.
  TempDir home;
  InstalledZaltrin zaltrin{home.path()};
  fs::path recordings = home / "recordings";
};

util::Json transcript_written() {
  return fake::scenario({fake::write_file("{after:-of}.json", TRANSCRIPT)});
}

// The argument after the first one equal to name; empty when none.
std::string argument_after(const std::vector<std::string>& args, const std::string& name) {
  auto at = std::ranges::find(args, name);
  return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string();
}

// A session bus of the test's own (dbus-daemon), ended with it.
class PrivateBus {
 public:
  // --print-address=1 makes the daemon print its address to descriptor 1, which leads to the file
  // address() reads. --nofork keeps the daemon the direct child of the test, so that pid_ is the
  // process to signal and to wait for.
  explicit PrivateBus(const fs::path& folder) : printed_(folder / "bus.address") {
    const std::string address = "--address=unix:path=" + (folder / "bus").string();
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork",
                                     "--nopidfile", address,     "--print-address=1"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, printed_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PrivateBus() {
    // After a failed start pid_ is -1, and kill with -1 would signal every process the user may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // The bus's address once it listens; empty when it could not start.
  std::string address() const {
    // Polls until the file holds a whole line, since the daemon writes it at some time after the
    // spawn. What follows the first comma is cut off: unix:path=/x/bus,guid=1a becomes
    // unix:path=/x/bus.
    std::string line;
    if (pid_ > 0)
      (void)eventually([&] { return (line = read_file(printed_)).find('\n') != std::string::npos; });
    return line.substr(0, line.find(','));
  }

 private:
  fs::path printed_;
  pid_t pid_ = -1;
};

// Whether the process has the database of the data folder (or its journal) open.
bool holds_database(pid_t pid, const fs::path& data) {
  // Follows the links in the process's /proc folder, one for each open descriptor. They show
  // resolved paths, so the data folder is resolved too before the comparison. The prefix also
  // matches the files SQLite keeps beside the database, such as zlt.db-wal. A process that is gone
  // gives an empty listing and so false, and a descriptor closed meanwhile is passed over.
  std::error_code ec;
  const fs::path folder = fs::canonical(data, ec);
  for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.parent_path() == folder && target.filename().string().starts_with("zlt.db"))
      return true;
  }
  return false;
}

TEST_F(TerminalCommands, HelpVersionAndBadUsageNeedNoDisplayAndTouchNothing) {
  // SetUp has made this folder. With it removed, its return by the end of the test would show that
  // one of the commands had started the application.
  fs::remove_all(zaltrin.data());
  auto version = zaltrin.run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.out.starts_with("zaltrin ")) << version.out;
  auto help = zaltrin.run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* command : {"transcribe", "list", "search", "export", "models"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
    auto own = zaltrin.run({command, "--help"});
    EXPECT_EQ(own.exit_code, 0) << command;
    EXPECT_NE(own.out.find(std::string("Usage: zaltrin ") + command), std::string::npos) << own.out;
  }
  // Each command line is paired with a part of the message it must print. The file a.wav does not
  // exist, yet no message speaks of it: the arguments are judged before any file is looked at.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"transcribe"}, "which recordings?"},
      {{"transcribe", "a.wav", "--format", "srt,pdf"}, "unknown format 'pdf'"},
      {{"transcribe", "a.wav", "--format"}, "--format needs a value"},
      {{"transcribe", "a.wav", "--speed"}, "unknown option '--speed'"},
      {{"transcribe", "a.wav", "--speakers", "21"},
       "--speakers takes a number from 1 to 20 or off, not '21'"},
      {{"transcribe", "a.wav", "--speakers", "some"}, "--speakers takes a number from 1 to 20 or off"},
      {{"transcribe", "a.wav", "--language", "de"}, "--language takes ru, en or auto, not 'de'"},
      {{"transcribe", "a.wav", "--model="}, "--model needs a model's id"},
      {{"list", "--status", "lost"}, "unknown status 'lost'"},
      {{"list", "extra"}, "unexpected argument 'extra'"},
      {{"search"}, "what to search for?"},
      {{"search", "x", "--json=yes"}, "--json takes no value"},
      {{"export", "some-id"}, "--format is required"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
  };
  for (const auto& [args, message] : bad) {
    auto run = zaltrin.run(args);
    // Wrong usage ends with 2, apart from the 1 for work that failed, and leaves standard output
    // empty for a script that reads it.
    EXPECT_EQ(run.exit_code, 2) << args.front();
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(fs::exists(zaltrin.data())) << "parsing the arguments started the application";
}

// The manual page and the bash completion know every command and every option its help names.
TEST_F(TerminalCommands, ManualAndCompletionNameEveryCommandAndOption) {
  const std::string manual = read_file(source_root() / "resources" / "linux" / "zaltrin.1");
  const std::string completion = read_file(source_root() / "resources" / "linux" / "zaltrin.bash-completion");
  for (const char* command : {"transcribe", "list", "search", "export", "models"}) {
    EXPECT_NE(manual.find(std::string(".B ") + command), std::string::npos) << command;
    EXPECT_NE(completion.find(command), std::string::npos) << command;
    const std::string help = zaltrin.run({command, "--help"}).out;
    // Takes each option out of the help text: from two hyphens to the first character that is
    // neither a lower-case letter nor a hyphen, so that '--format srt' gives --format. An option
    // at the very end has no such character, and substr then takes all that is left.
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
      const size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
      const std::string option = help.substr(at, end - at);
      std::string in_roff;
      // A manual page in roff writes a literal hyphen as \-, so --json has to be searched for as
      // \-\-json.
      for (char c : option) in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(manual.find(in_roff), std::string::npos) << option;
      EXPECT_NE(completion.find(option), std::string::npos) << command << " " << option;
    }
  }
}

TEST_F(TerminalCommands, FolderBecomesSubtitlesAndTextEqualToTheWindowsExport) {
  install_whisper(transcript_written());
  const fs::path out = home / "out";
  // Both recordings and out are relative and are found in the home, where each run starts.
  auto run = zaltrin.run({"transcribe", "recordings", "--format", "srt,txt", "--output", "out"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string expected_out;
  // One line for each written file: the recordings in order of name and, within each, the formats
  // in the order given to --format.
  for (const auto& name : RECORDINGS) {
    const std::string stem = fs::path(name).stem().string();
    for (const char* format : {".srt", ".txt"}) expected_out += (out / (stem + format)).string() + "\n";
    EXPECT_NE(run.err.find(name + ": done"), std::string::npos) << run.err;
  }
  EXPECT_EQ(run.out, expected_out) << "standard output holds the written paths only";

  // The same jobs are the window's: its export of each writes the same bytes.
  write_settings([&](storage::Settings& settings) { settings.output_dir = (home / "window").string(); });
  const util::Json listed = jobs();
  ASSERT_EQ(listed.size(), 3u);
  // The window exports into a folder of its own, set just above, so that its files do not replace
  // those of the command before the two are compared.
  HeadlessSession window(home.path(), {}, {"--resources", zaltrin.resources().string()});
  ASSERT_TRUE(window.ready());
  for (const auto& job : listed) {
    EXPECT_EQ(job["status"], "done");
    for (const char* format : {"srt", "txt"}) {
      auto exported = window.call("export_job", {{"id", job["id"]}, {"format", format}, {"lang", "en"}});
      ASSERT_TRUE(exported.contains("ok")) << exported.dump();
      // The window answers with the path it wrote. The file names agree between the two folders,
      // so the name finds the counterpart.
      const fs::path theirs = exported["ok"].get<std::string>();
      EXPECT_EQ(read_file(out / theirs.filename()), read_file(theirs)) << theirs;
    }
  }
  // The window has to end before the next command: with no session bus, a command refuses to start
  // beside an instance that runs.
  EXPECT_EQ(window.close(), 0);

  // A second run finds the jobs done and only writes the exports again.
  auto again =
      zaltrin.run({"transcribe", "recordings/two.wav", "--format", "txt", "--output", "out", "--json"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  const auto report = util::Json::parse(again.out);
  ASSERT_EQ(report["files"].size(), 1u) << again.out;
  EXPECT_EQ(report["files"][0]["status"], "done");
  EXPECT_EQ(report["files"][0]["exports"].size(), 1u);
  EXPECT_EQ(jobs().size(), 3u);
}

TEST_F(TerminalCommands, SearchListExportAndModelsReadTheArchive) {
  install_whisper(transcript_written());
  ASSERT_EQ(zaltrin.run({"transcribe", "recordings", "--format", "txt", "--output", "out", "--speakers", "2"})
                .exit_code,
            0);
  for (const auto& job : jobs()) EXPECT_EQ(job["speakerCount"], 2) << "--speakers sets the count of each job";

  auto found = zaltrin.run({"search", "budget", "--json"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  write_file(home / "found.json", found.out);
  // With -e jq fails when the filter gives false or null, so the exit code alone carries the
  // check. Reading the output with a program of its own also shows that it is plain JSON to
  // others. Three hits are expected, one for each recording, as all share the same transcript.
  auto read = run_program("/usr/bin/jq", {"-e", ".hits | length == 3 and all(.snippet | test(\"budget\"))",
                                          (home / "found.json").string()});
  EXPECT_EQ(read.exit_code, 0) << found.out << read.err;
  auto lines = zaltrin.run({"search", "budget"});
  EXPECT_EQ(std::ranges::count(lines.out, '\n'), 3) << lines.out;
  // A line starts with the recording's full path, two spaces and the time; the last digit of the
  // seconds is left open.
  EXPECT_NE(lines.out.find((recordings / "one.wav").string() + "  0:0"), std::string::npos) << lines.out;
  EXPECT_NE(lines.out.find("plan the budget"), std::string::npos) << lines.out;

  auto done = zaltrin.run({"list", "--status", "done"});
  EXPECT_EQ(std::ranges::count(done.out, '\n'), 3) << done.out;
  EXPECT_EQ(zaltrin.run({"list", "--status", "failed"}).out, "");

  // export takes a recording's path in place of a job's id, here with two formats and so two
  // written files; the id itself is tried below.
  auto by_file =
      zaltrin.run({"export", "recordings/one.wav", "--format", "md,json", "--output", "md", "--json"});
  ASSERT_EQ(by_file.exit_code, 0) << by_file.err;
  const auto written = util::Json::parse(by_file.out);
  ASSERT_EQ(written.size(), 2u);
  for (const auto& path : written) EXPECT_TRUE(fs::exists(path.get<std::string>())) << path;
  const std::string id = jobs()[0]["id"];
  EXPECT_EQ(zaltrin.run({"export", id, "--format", "vtt", "--output", "vtt"}).exit_code, 0);
  auto unknown = zaltrin.run({"export", "no-such-job", "--format", "txt"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("no job has the id or the recording no-such-job"), std::string::npos);

  auto models = zaltrin.run({"models", "--json"});
  ASSERT_EQ(models.exit_code, 0) << models.err;
  const auto listed = util::Json::parse(models.out);
  EXPECT_EQ(listed["engine"], "whisper");
  // SetUp installed a single model. That one must be both installed and in use, and all the others
  // neither, so a listing that marks two models or none fails the count.
  int in_use = 0;
  for (const auto& model : listed["models"]) {
    if (model["inUse"] == true) {
      ++in_use;
      EXPECT_EQ(model["id"], "turbo-q5");
      EXPECT_EQ(model["installed"], true);
    } else {
      EXPECT_EQ(model["installed"], false) << model.dump();
    }
  }
  EXPECT_EQ(in_use, 1);
}

TEST_F(TerminalCommands, BadInputIsRefusedBeforeAnyWork) {
  install_whisper(transcript_written());
  write_file(home / "notes.txt", "not a recording");
  fs::create_directories(home / "empty" / "sub");
  write_file(home / "empty" / "sub" / "readme.md", "no audio here");
  write_file(home / "taken", "a file where the output folder should be");
  // The model tiny is unknown altogether, while large and parakeet-v3 are known but have no file
  // here, hence the different messages. The last case also shows that a model can bring its own
  // engine: the message names parakeet-v3 though the settings say whisper.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"transcribe", "missing.wav"}, "missing.wav: no such file or folder"},
      {{"transcribe", "recordings", "notes.txt"}, "notes.txt: not a recording"},
      {{"transcribe", "empty"}, "empty: no recordings in this folder"},
      {{"transcribe", "recordings", "--output", "taken/out"}, "taken is not a folder"},
      {{"transcribe", "recordings", "--format", "pdf"}, "unknown format 'pdf'"},
      {{"transcribe", "recordings", "--model", "tiny"},
       "unknown model 'tiny': 'zaltrin models' lists the models"},
      {{"transcribe", "recordings", "--model", "large"},
       "the recognition model 'large' of the engine 'whisper' is not installed"},
      {{"transcribe", "recordings", "--model", "parakeet-v3"},
       "the recognition model 'parakeet-v3' of the engine 'parakeet-v3' is not installed"},
  };
  for (const auto& [args, message] : cases) {
    auto run = zaltrin.run(args);
    EXPECT_EQ(run.exit_code, 2) << args.back();
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  // Now the model the settings choose is missing, with no --model given, so the refusal has to
  // cover that choice as well.
  fs::remove_all(zaltrin.data() / "models");
  auto no_model = zaltrin.run({"transcribe", "recordings"});
  EXPECT_EQ(no_model.exit_code, 2);
  EXPECT_NE(no_model.err.find("the recognition model 'turbo-q5' of the engine 'whisper' is not installed"),
            std::string::npos)
      << no_model.err;
  EXPECT_NE(no_model.err.find("'zaltrin models' lists the models"), std::string::npos);
  // One of the cases named the good folder beside a bad file, so this also shows that the good
  // recordings are not queued when another argument is refused.
  EXPECT_TRUE(jobs().empty()) << "a refused command added jobs";
  EXPECT_FALSE(fs::exists(home / "out"));
}

// --language and --model are the new jobs' own: their recogniser runs with them, while a job the window
// queued meanwhile runs with the settings, which stay as they were.
TEST_F(TerminalCommands, LanguageAndModelAreTheNewJobsOwnAndLeaveTheSettings) {
  write_settings([](storage::Settings& settings) { settings.language = "ru"; });
  const auto turbo = *models::whisper_model_by_id("turbo");
  write_file(*models::whisper_model_path(zaltrin.data(), turbo.file), "another model");
  auto whisper = install_whisper(transcript_written());
  {
    HeadlessSession window(home.path(), {}, {"--resources", zaltrin.resources().string()});
    ASSERT_TRUE(window.ready());
    auto added = window.call("add_paths", {{"paths", {(recordings / "one.wav").string()}}});
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    EXPECT_EQ(window.close(), 0);
  }
  // Works on two.wav alone: the window's one.wav stays in the queue, as the order of the
  // recogniser's calls below shows.
  auto own = zaltrin.run(
      {"transcribe", "recordings/two.wav", "--language", "en", "--model", "turbo", "--output", "out"});
  ASSERT_EQ(own.exit_code, 0) << own.err;
  // The window's job keeps the settings' language though this command asks for another.
  auto windows = zaltrin.run({"transcribe", "recordings/one.wav", "--language", "en", "--output", "out"});
  ASSERT_EQ(windows.exit_code, 0) << windows.err;
  EXPECT_NE(
      windows.err.find("one.wav: already in the queue: it keeps the language and model it was added with"),
      std::string::npos)
      << windows.err;

  const auto calls = whisper.calls();
  // Two calls in all. The first is two.wav with the command's en and turbo; the second is one.wav
  // with ru from the settings and the default model, the first of the catalogue.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(argument_after(calls[0], "-l"), "en");
  EXPECT_EQ(fs::path(argument_after(calls[0], "-m")).filename(), turbo.file);
  EXPECT_EQ(argument_after(calls[1], "-l"), "ru");
  EXPECT_EQ(fs::path(argument_after(calls[1], "-m")).filename(), models::whisper_catalog().front().file);

  auto db = storage::open_db(zaltrin.data() / "zlt.db");
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(storage::load_settings(*db, zaltrin.data()).language, "ru");
  // No model was ever stored, and the command's --model must not have left one behind.
  EXPECT_EQ(storage::get_setting(*db, "whisper_model"), std::nullopt);
}

// On a session bus, a command started while another runs hands its recordings to that instance: its jobs
// join the instance's queue, with its --language, and it follows them to their end without ever opening
// the database itself.
TEST_F(TerminalCommands, ACommandBesideARunningInstanceHandsItsWorkOverOnTheBus) {
  write_settings([](storage::Settings& settings) { settings.language = "ru"; });
  const fs::path go = home / "go";
  auto whisper =
      install_whisper(fake::runs({fake::scenario({util::Json{{"wait_for_file", go.string()}},
                                                  fake::write_file("{after:-of}.json", TRANSCRIPT)}),
                                  transcript_written()}));
  // Comes before the first start, as the programs need its address, and lives to the end of the
  // test, so that they can talk over it until they finish.
  PrivateBus bus(home.path());
  const std::string address = bus.address();
  ASSERT_FALSE(address.empty()) << "dbus-daemon (Debian package dbus-daemon) did not start";
  zaltrin.set_env({"DBUS_SESSION_BUS_ADDRESS=" + address});

  const pid_t instance =
      zaltrin.start({"transcribe", "recordings/one.wav", "--format", "txt", "--output", "out"});
  // Once the recogniser has been called, the first command is known to be the running instance.
  // Started any sooner, the later command could have taken that place itself.
  ASSERT_TRUE(eventually([&] { return !whisper.calls().empty(); })) << "the instance's job did not start";
  const pid_t later = zaltrin.start(
      {"transcribe", "recordings/two.wav", "--format", "txt", "--output", "out", "--language", "en"});
  bool later_held_database = false;
  // Each poll also looks at the later command's open files and keeps a sighting for good, so a
  // database opened for a while and closed again can still be caught. The job can be seen as
  // queued for as long as the first recognition waits for the file go.
  auto queued_in_instance = [&] {
    later_held_database = later_held_database || holds_database(later, zaltrin.data());
    for (const auto& job : jobs())  // `list` is handed over too
      if (job["sourcePath"] == (recordings / "two.wav").string()) return job["status"] == "queued";
    return false;
  };
  EXPECT_TRUE(eventually(queued_in_instance, 100ms))
      << "the later command's job is not in the instance's queue";
  // Also proves the probe: if holds_database could not find the open database here, its answer
  // about the later command would mean nothing.
  EXPECT_TRUE(holds_database(instance, zaltrin.data())) << "the instance holds the database";
  later_held_database = later_held_database || holds_database(later, zaltrin.data());
  EXPECT_FALSE(later_held_database) << "a second writer opened the database";

  // Lets the first recognition finish; the instance then goes on to two.wav, which the later
  // command is waiting for.
  write_file(go, "");
  // The two may be waited for in either order: their output goes to files and not to pipes, so
  // neither can stall on a reader.
  auto handed = zaltrin.finished(later);
  EXPECT_EQ(handed.exit_code, 0) << handed.err;
  EXPECT_EQ(handed.out, (home / "out" / "two.txt").string() + "\n");
  EXPECT_NE(handed.err.find("two.wav: done"), std::string::npos) << handed.err;
  auto first = zaltrin.finished(instance);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, (home / "out" / "one.txt").string() + "\n");

  const auto calls = whisper.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(argument_after(calls[0], "-l"), "ru");
  EXPECT_EQ(argument_after(calls[1], "-l"), "en") << "the handed-over --language";
}

// Without a session bus a command cannot reach the instance that runs, and it does not start beside it:
// a second writer would put the running job back in the queue, delete its files and run it again.
TEST_F(TerminalCommands, WithoutABusACommandBesideARunningInstanceDoesNotStart) {
  const fs::path go = home / "go";
  auto whisper =
      install_whisper(fake::runs({fake::scenario({util::Json{{"wait_for_file", go.string()}},
                                                  fake::write_file("{after:-of}.json", TRANSCRIPT)}),
                                  transcript_written()}));
  // No set_env here, so the runs keep the default bus address, at which nothing listens.
  const pid_t instance =
      zaltrin.start({"transcribe", "recordings/one.wav", "--format", "txt", "--output", "out"});
  ASSERT_TRUE(eventually([&] { return !whisper.calls().empty(); })) << "the instance's job did not start";
  auto beside = zaltrin.run({"transcribe", "recordings/two.wav", "--format", "txt", "--output", "out"});
  // The code is 1 and not 2: the arguments are good, but the work cannot be done now.
  EXPECT_EQ(beside.exit_code, 1);
  EXPECT_NE(
      beside.err.find("another Zaltrin (the window or a terminal command) is working on this data folder"),
      std::string::npos)
      << beside.err;

  write_file(go, "");
  auto first = zaltrin.finished(instance);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, (home / "out" / "one.txt").string() + "\n");
  // One call and one job: the refused command neither queued two.wav nor made the running
  // recognition start again.
  EXPECT_EQ(whisper.calls().size(), 1u);
  const auto listed = jobs();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "done");
}

TEST_F(TerminalCommands, CtrlCStopsTheRunningJobAndTheSameCommandFinishesTheRest) {
  // The first recognition hangs until it is stopped; the later ones answer at once.
  auto whisper =
      install_whisper(fake::runs({fake::scenario({fake::sleep_ms(120000)}), transcript_written()}));
  const std::vector<std::string> command = {"transcribe", "recordings", "--format", "txt", "--output", "out"};
  const pid_t first = zaltrin.start(command);
  // Waits until the recogniser is at work, so that the signal meets a running job and not the
  // program's start.
  ASSERT_TRUE(within(PATIENCE, [&] { return !whisper.calls().empty(); }));
  ASSERT_EQ(kill(first, SIGINT), 0);
  auto stopped = zaltrin.finished(first);
  // 130 is 128 + 2, the shell's usual code for SIGINT. The program must exit with it by itself, as
  // finished() reports a code only for a normal exit.
  EXPECT_EQ(stopped.exit_code, 130) << stopped.err;
  // All three count as left: the interrupted recording goes back into the queue beside the two
  // that never started.
  EXPECT_NE(stopped.err.find("stopped; 3 recording(s) left in the queue"), std::string::npos) << stopped.err;
  for (const auto& job : jobs()) EXPECT_EQ(job["status"], "queued") << job.dump();

  auto second = zaltrin.run(command);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  for (const auto& job : jobs()) EXPECT_EQ(job["status"], "done");
  EXPECT_EQ(std::ranges::count(second.out, '\n'), 3) << second.out;
}

TEST_F(TerminalCommands, AKilledCommandLosesNothing) {
  auto whisper =
      install_whisper(fake::runs({fake::scenario({fake::sleep_ms(120000)}), transcript_written()}));
  const std::vector<std::string> command = {"transcribe", "recordings", "--format", "txt", "--output", "out"};
  const pid_t first = zaltrin.start(command);
  ASSERT_TRUE(within(PATIENCE, [&] { return !whisper.calls().empty(); }));
  // SIGKILL cannot be caught, so the program has no chance to put its job back or to stop its
  // engine, unlike after Ctrl-C. The next start has to recover from what the database says.
  // Waiting for the process first makes sure that it is gone by then.
  ASSERT_EQ(kill(first, SIGKILL), 0);
  (void)zaltrin.finished(first);
  for (int pid : whisper.pids()) kill(pid, SIGKILL);  // the engine outlives a killed program

  auto second = zaltrin.run(command);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  const auto listed = jobs();
  // Three and not six: the second run takes up the jobs already there, the interrupted one among
  // them, and adds none for the same recordings.
  EXPECT_EQ(listed.size(), 3u);
  for (const auto& job : listed) EXPECT_EQ(job["status"], "done");
}

// --copy and --no-copy decide for the command's files in place of the setting for added files.
TEST_F(TerminalCommands, CopyAndNoCopyDecideWhereTheJobsRecordingsLie) {
  install_whisper(transcript_written());
  const fs::path store = home / "store";
  // Each round sets the option against the setting: --copy while copying is off, for one.wav, then
  // --no-copy while it is on, for two.wav. A command that followed the setting would fail in both.
  for (const bool copy_setting : {false, true}) {
    write_settings([&](storage::Settings& settings) {
      settings.storage_dir = store.string();
      settings.copy_manual = copy_setting;
    });
    const std::string name = copy_setting ? "two.wav" : "one.wav";
    auto run = zaltrin.run(
        {"transcribe", "recordings/" + name, "--output", "out", copy_setting ? "--no-copy" : "--copy"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
  std::map<std::string, std::string> paths;  // the job's recording by its name
  for (const auto& job : jobs())
    paths[fs::path(job["sourcePath"].get<std::string>()).filename()] = job["sourcePath"];
  // The copy keeps the recording's name, so the map finds it by that name and only the folder
  // tells it from the source.
  EXPECT_EQ(fs::path(paths["one.wav"]).parent_path(), store) << "--copy against the setting";
  EXPECT_EQ(paths["two.wav"], (recordings / "two.wav").string()) << "--no-copy against the setting";
  // No --format was given, so these files also show that text is what a transcription writes then.
  EXPECT_TRUE(fs::exists(home / "out" / "one.txt"));
  EXPECT_TRUE(fs::exists(home / "out" / "two.txt"));
}

TEST_F(TerminalCommands, FailedRecordingsAreNamedAndTheExitCodeIsOne) {
  // The recogniser prints an error and writes no transcript, so the job has nothing to finish
  // with.
  install_whisper(fake::scenario({fake::err("whisper: cannot read the model")}, 3));
  auto run = zaltrin.run({"transcribe", "recordings/one.wav", "--output", "out", "--json"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("one.wav: failed"), std::string::npos) << run.err;
  // The report is complete JSON on standard output even though the command ends with 1, so a
  // script can read which recording failed and why.
  const auto report = util::Json::parse(run.out);
  EXPECT_EQ(report["files"][0]["status"], "failed");
  EXPECT_FALSE(report["files"][0]["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace zaltrin::test
