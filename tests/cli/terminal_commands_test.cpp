// The terminal commands of the desktop program, run as installed with the stand-in recogniser, with no
// display and no session bus: the command is then the one instance for its duration.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "installed_zaltrin.h"
#include "storage/database.h"
#include "storage/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/build_paths.h"
#include "support/fake_engine.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/temp_dir.h"
#include "util/json_reader.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* TRANSCRIPT = R"({"transcription": [
  {"offsets": {"from": 0, "to": 900}, "text": " Good morning."},
  {"offsets": {"from": 1000, "to": 1900}, "text": " We met to plan the budget."}
]})";

const std::vector<std::string> RECORDINGS = {"one.wav", "three.wav", "two.wav"};

// A home with the program installed, a Whisper model (a stand-in file), Whisper on the CPU without
// speakers or summaries, and a folder of three short recordings.
class TerminalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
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

  void write_settings(const std::function<void(storage::Settings&)>& change) {
    fs::create_directories(zaltrin.data());
    auto db = storage::open_db(zaltrin.data() / "zlt.db");
    ASSERT_TRUE(db.has_value());
    auto settings = storage::load_settings(*db, zaltrin.data());
    change(settings);
    ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
  }

  FakeEngine install_whisper(const util::Json& scenario) {
    return install_fake_engine(zaltrin.resources() / "whisper", "whisper-cli", scenario);
  }

  util::Json jobs() {
    auto listed = zaltrin.run({"list", "--json"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    return util::Json::parse(listed.out);
  }

  TempDir home;
  InstalledZaltrin zaltrin{home.path()};
  fs::path recordings = home / "recordings";
};

util::Json transcript_written() {
  return fake::scenario({fake::write_file("{after:-of}.json", TRANSCRIPT)});
}

TEST_F(TerminalCommands, HelpVersionAndBadUsageNeedNoDisplayAndTouchNothing) {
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
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"transcribe"}, "which recordings?"},
      {{"transcribe", "a.wav", "--format", "srt,pdf"}, "unknown format 'pdf'"},
      {{"transcribe", "a.wav", "--format"}, "--format needs a value"},
      {{"transcribe", "a.wav", "--speed"}, "unknown option '--speed'"},
      {{"transcribe", "a.wav", "--speakers", "21"},
       "--speakers takes a number from 1 to 20 or off, not '21'"},
      {{"transcribe", "a.wav", "--speakers", "some"}, "--speakers takes a number from 1 to 20 or off"},
      {{"list", "--status", "lost"}, "unknown status 'lost'"},
      {{"list", "extra"}, "unexpected argument 'extra'"},
      {{"search"}, "what to search for?"},
      {{"search", "x", "--json=yes"}, "--json takes no value"},
      {{"export", "some-id"}, "--format is required"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
  };
  for (const auto& [args, message] : bad) {
    auto run = zaltrin.run(args);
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
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
      const size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
      const std::string option = help.substr(at, end - at);
      std::string in_roff;
      for (char c : option) in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(manual.find(in_roff), std::string::npos) << option;
      EXPECT_NE(completion.find(option), std::string::npos) << command << " " << option;
    }
  }
}

TEST_F(TerminalCommands, FolderBecomesSubtitlesAndTextEqualToTheWindowsExport) {
  install_whisper(transcript_written());
  const fs::path out = home / "out";
  auto run = zaltrin.run({"transcribe", "recordings", "--format", "srt,txt", "--output", "out"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string expected_out;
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
  HeadlessSession window(home.path(), {}, {"--resources", zaltrin.resources().string()});
  ASSERT_TRUE(window.ready());
  for (const auto& job : listed) {
    EXPECT_EQ(job["status"], "done");
    for (const char* format : {"srt", "txt"}) {
      auto exported = window.call("export_job", {{"id", job["id"]}, {"format", format}, {"lang", "en"}});
      ASSERT_TRUE(exported.contains("ok")) << exported.dump();
      const fs::path theirs = exported["ok"].get<std::string>();
      EXPECT_EQ(read_file(out / theirs.filename()), read_file(theirs)) << theirs;
    }
  }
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
  auto read = run_program("/usr/bin/jq", {"-e", ".hits | length == 3 and all(.snippet | test(\"budget\"))",
                                          (home / "found.json").string()});
  EXPECT_EQ(read.exit_code, 0) << found.out << read.err;
  auto lines = zaltrin.run({"search", "budget"});
  EXPECT_EQ(std::ranges::count(lines.out, '\n'), 3) << lines.out;
  EXPECT_NE(lines.out.find((recordings / "one.wav").string() + "  0:0"), std::string::npos) << lines.out;
  EXPECT_NE(lines.out.find("plan the budget"), std::string::npos) << lines.out;

  auto done = zaltrin.run({"list", "--status", "done"});
  EXPECT_EQ(std::ranges::count(done.out, '\n'), 3) << done.out;
  EXPECT_EQ(zaltrin.run({"list", "--status", "failed"}).out, "");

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
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"transcribe", "missing.wav"}, "missing.wav: no such file or folder"},
      {{"transcribe", "recordings", "notes.txt"}, "notes.txt: not a recording"},
      {{"transcribe", "empty"}, "empty: no recordings in this folder"},
      {{"transcribe", "recordings", "--output", "taken/out"}, "taken is not a folder"},
      {{"transcribe", "recordings", "--format", "pdf"}, "unknown format 'pdf'"},
  };
  for (const auto& [args, message] : cases) {
    auto run = zaltrin.run(args);
    EXPECT_EQ(run.exit_code, 2) << args.back();
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  fs::remove_all(zaltrin.data() / "models");
  auto no_model = zaltrin.run({"transcribe", "recordings"});
  EXPECT_EQ(no_model.exit_code, 2);
  EXPECT_NE(no_model.err.find("the recognition model 'turbo-q5' of the engine 'whisper' is not installed"),
            std::string::npos)
      << no_model.err;
  EXPECT_NE(no_model.err.find("'zaltrin models' lists the models"), std::string::npos);
  EXPECT_TRUE(jobs().empty()) << "a refused command added jobs";
  EXPECT_FALSE(fs::exists(home / "out"));
}

TEST_F(TerminalCommands, CtrlCStopsTheRunningJobAndTheSameCommandFinishesTheRest) {
  // The first recognition hangs until it is stopped; the later ones answer at once.
  auto whisper =
      install_whisper(fake::runs({fake::scenario({fake::sleep_ms(120000)}), transcript_written()}));
  const std::vector<std::string> command = {"transcribe", "recordings", "--format", "txt", "--output", "out"};
  const pid_t first = zaltrin.start(command);
  ASSERT_TRUE(within(PATIENCE, [&] { return !whisper.calls().empty(); }));
  ASSERT_EQ(kill(first, SIGINT), 0);
  auto stopped = zaltrin.finished(first);
  EXPECT_EQ(stopped.exit_code, 130) << stopped.err;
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
  ASSERT_EQ(kill(first, SIGKILL), 0);
  (void)zaltrin.finished(first);
  for (int pid : whisper.pids()) kill(pid, SIGKILL);  // the engine outlives a killed program

  auto second = zaltrin.run(command);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  const auto listed = jobs();
  EXPECT_EQ(listed.size(), 3u);
  for (const auto& job : listed) EXPECT_EQ(job["status"], "done");
}

// --copy and --no-copy decide for the command's files in place of the setting for added files.
TEST_F(TerminalCommands, CopyAndNoCopyDecideWhereTheJobsRecordingsLie) {
  install_whisper(transcript_written());
  const fs::path store = home / "store";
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
  EXPECT_EQ(fs::path(paths["one.wav"]).parent_path(), store) << "--copy against the setting";
  EXPECT_EQ(paths["two.wav"], (recordings / "two.wav").string()) << "--no-copy against the setting";
  EXPECT_TRUE(fs::exists(home / "out" / "one.txt"));
  EXPECT_TRUE(fs::exists(home / "out" / "two.txt"));
}

TEST_F(TerminalCommands, FailedRecordingsAreNamedAndTheExitCodeIsOne) {
  install_whisper(fake::scenario({fake::err("whisper: cannot read the model")}, 3));
  auto run = zaltrin.run({"transcribe", "recordings/one.wav", "--output", "out", "--json"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("one.wav: failed"), std::string::npos) << run.err;
  const auto report = util::Json::parse(run.out);
  EXPECT_EQ(report["files"][0]["status"], "failed");
  EXPECT_FALSE(report["files"][0]["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace zaltrin::test
