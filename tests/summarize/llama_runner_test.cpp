/*
 * Starts a fake engine program through run_llama and checks what comes back: the argument list it
 * was given, its output or failure text, the progress reported and how a cancel ends it. install()
 * puts the program, with a scripted scenario, under the app's resource folder and points the
 * request at it; run() then passes the request and the cancel flag on. Tests adjust the shared
 * request before a run and read the progress after it. One test leaves install() out so that the
 * start fails.
 */
#include "summarize/llama_runner.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "summarize/prompts.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/unicode_text.h"

namespace zaltrin::summarize {
namespace {

using namespace std::chrono_literals;
namespace fake = test::fake;
using Args = std::vector<std::string>;

class LlamaRunnerTest : public ::testing::Test {
 protected:
  // Fills in the request except for the program path, which install() sets. The callback captures
  // this, so the request must not outlive the fixture.
  void SetUp() override {
    request.model = "/models/qwen.gguf";
    request.prompt = "Ниже расшифровка.\nТекст";
    request.threads = 6;
    request.on_progress = [this](double fraction) { progress.push_back(fraction); };
  }

  test::FakeEngine install(const util::Json& scenario) {
    auto engine = test::install_fake_engine(app.resource_dir() / LLAMA_DIR, LLAMA_EXE, scenario);
    request.program = llama_exe_path(app);
    return engine;
  }

  LlamaOutcome run() { return run_llama(request, cancel); }

  // The failure text, or a note of what the run gave instead.
  std::string failure(const LlamaOutcome& outcome) {
    if (outcome.is_failed()) return outcome.error().text;
    return outcome.is_canceled() ? "<canceled>" : "<completed: " + outcome.value() + ">";
  }

  test::FakeApp app;
  LlamaRequest request;
  // Atomic because the cancel test sets it from a second thread while run() is still going on.
  std::atomic<bool> cancel{false};
  std::vector<double> progress;
};

// Three switches with two values each give eight runs of one installed engine. The argument lists
// are compared as vectors, so order counts as well as content, and the last recorded call is the
// run just made.
TEST_F(LlamaRunnerTest, CommandLineForEveryModeGpuAndPriority) {
  auto engine = install(fake::scenario({fake::out("ok")}));
  for (const bool paragraph : {false, true}) {
    for (const bool gpu : {false, true}) {
      for (const bool low : {false, true}) {
        request.paragraph = paragraph;
        request.gpu = gpu;
        request.low_priority = low;
        request.max_tokens = paragraph ? 600 : 2000;
        Args expected = {"-m",
                         "/models/qwen.gguf",
                         "-p",
                         request.prompt,
                         "-n",
                         paragraph ? "600" : "2000",
                         "--temp",
                         "0.2",
                         "--no-display-prompt",
                         "-st",
                         "-t",
                         "6",
                         "--prio",
                         low ? "-1" : "0"};
        if (paragraph) {
          expected.insert(expected.end(),
                          {"-sys", std::string(PARAGRAPH_SYSTEM_PROMPT), "--jinja", "-rea", "off"});
        }
        expected.insert(expected.end(), {"-ngl", gpu ? "auto" : "0", "--fit-target", "512", "--fit-ctx",
                                         "8192", "--log-disable"});
        // The common head has 14 arguments and the tail 7, which makes 21; paragraph mode puts 5
        // more between them, which makes 26.
        EXPECT_EQ(expected.size(), paragraph ? 26u : 21u);
        const auto outcome = run();
        ASSERT_TRUE(outcome.is_completed()) << failure(outcome);
        EXPECT_EQ(outcome.value(), "ok\n");
        EXPECT_EQ(engine.calls().back(), expected) << paragraph << gpu << low;
      }
    }
  }
}

TEST_F(LlamaRunnerTest, LowPriorityRunsTheProgramWithTheLoweredNiceValue) {
  const auto go_on = app.app_data_dir() / "go-on";
  // The program waits for the go-on file, which keeps the process alive until its nice value has
  // been read.
  auto engine = install(fake::scenario({fake::wait_for_file(go_on.string()), fake::out("ok")}));
  request.low_priority = true;
  std::thread runner([&] { EXPECT_TRUE(run().is_completed()); });
  ASSERT_TRUE(test::eventually([&] { return !engine.pids().empty(); }));
  errno = 0;
  const int nice_value = getpriority(PRIO_PROCESS, static_cast<id_t>(engine.pids().front()));
  // This has to come before the join: the run cannot complete while its program still waits for
  // the file.
  test::write_file(go_on, "");
  runner.join();
  EXPECT_EQ(nice_value, test::low_priority_nice());
}

struct FailureCase {
  const char* name;
  util::Json scenario;
  std::string expected;
};

// Error output is trimmed at both ends and every CR and LF inside it becomes " | ", so
// "model\r\nloaded" turns into "model |  | loaded". Output of nothing but blanks counts as a
// failure even with exit code 0, and a program ended by a signal has no code, hence "None".
TEST_F(LlamaRunnerTest, FailedRunsNameTheExitAndTheFlattenedErrorTail) {
  const FailureCase cases[] = {
      {"exit 1", fake::scenario({fake::out("partial"), fake::err("x"), fake::err("y")}, 1),
       "engine_failed: exit Some(1): x | y"},
      {"exit 0 with blank output",
       fake::scenario({fake::out("  "), fake::out(""), fake::err(" model\r\nloaded ")}),
       "engine_failed: empty output: model |  | loaded"},
      {"exit 0 with nothing at all", fake::scenario({}), "engine_failed: empty output: "},
      {"a signal", util::Json{{"steps", util::Json::array()}, {"exit_signal", 9}},
       "engine_failed: exit None: "},
  };
  // This install sets request.program; the loop then replaces the scenario at the same path, so
  // the request stays valid.
  install(fake::scenario({}));
  for (const auto& c : cases) {
    test::install_fake_engine(app.resource_dir() / LLAMA_DIR, LLAMA_EXE, c.scenario);
    const auto outcome = run();
    ASSERT_TRUE(outcome.is_failed()) << c.name;
    EXPECT_EQ(outcome.error().kind, LlamaFailure::EngineFailed) << c.name;
    EXPECT_EQ(outcome.error().text, c.expected) << c.name;
  }
}

// Each scripted line ends in a newline, so the empty first line arrives as "\n". The line sent to
// the error output must not show up in the value.
TEST_F(LlamaRunnerTest, TheOutputComesBackWholeAndUntrimmed) {
  install(fake::scenario({fake::out(""), fake::out(" Итог: всё.  "), fake::err("log line")}));
  const auto outcome = run();
  ASSERT_TRUE(outcome.is_completed()) << failure(outcome);
  EXPECT_EQ(outcome.value(), "\n Итог: всё.  \n");
}

TEST_F(LlamaRunnerTest, ProgressFollowsTheOutputBytesUpToNinetyFivePercent) {
  // The pause after 1500 bytes lets the runner report that amount alone, which must give 0.5. The
  // next 4000 bytes carry the total to 5500, enough to reach the cap.
  install(fake::scenario({util::Json{{"stdout_raw", std::string(1500, 'a')}}, fake::sleep_ms(500),
                          util::Json{{"stdout_raw", std::string(4000, 'b')}}, fake::sleep_ms(500)}));
  const auto outcome = run();
  ASSERT_TRUE(outcome.is_completed()) << failure(outcome);
  EXPECT_EQ(outcome.value().size(), 5500u);
  ASSERT_FALSE(progress.empty());
  EXPECT_NE(std::find(progress.begin(), progress.end(), 0.5), progress.end());
  // The cap is a float widened to double, which is not the same number as the double 0.95, so an
  // exact comparison needs this cast.
  EXPECT_EQ(progress.back(), static_cast<double>(0.95f));
  EXPECT_LE(*std::max_element(progress.begin(), progress.end()), static_cast<double>(0.95f));
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// The program would run 20 s; a cancel ends it at the runner's next check, not when it finishes (which
// it would tell by the file it writes at its end).
TEST_F(LlamaRunnerTest, CancelKillsTheProgramLongBeforeItWouldEnd) {
  const auto slept = app.resource_dir() / "slept";
  // Ignoring SIGTERM means that a polite request to stop would not end this program before its 20
  // s are over.
  auto engine = install(util::Json{
      {"ignore_sigterm", true},
      {"steps", {fake::out("thinking"), fake::sleep_ms(20000), fake::write_file(slept.string(), "")}}});
  cancel = true;
  const auto outcome = run();
  EXPECT_TRUE(outcome.is_canceled()) << failure(outcome);
  EXPECT_FALSE(std::filesystem::exists(slept));
  // A cancel set before the start may end the program before it records its pid.
  for (const auto pid : engine.pids()) EXPECT_TRUE(test::process_gone(pid));

  // The cancel comes once the program runs: it records its pid first thing.
  cancel = false;
  // The pids of both runs add up in one list, and the first run may have left none, so the second
  // run is recognized by the list growing.
  const size_t earlier_runs = engine.pids().size();
  // The flag is set even if the wait gives up, so run() is canceled in either case.
  std::thread stopper([&] {
    test::eventually([&] { return engine.pids().size() > earlier_runs; });
    cancel = true;
  });
  EXPECT_TRUE(run().is_canceled());
  stopper.join();
  EXPECT_FALSE(std::filesystem::exists(slept));
  // Makes sure that the second run recorded a pid; otherwise the loop below could pass without
  // having checked its process.
  ASSERT_GT(engine.pids().size(), earlier_runs);
  for (const auto pid : engine.pids()) EXPECT_TRUE(test::process_gone(pid));
}

TEST_F(LlamaRunnerTest, TheErrorTailKeepsTheLastFourThousandBytesOnACharacterBoundary) {
  // 10014 bytes of error output; its last 4000 bytes begin inside a three-byte character, so the tail
  // starts one byte later: 1329 euro signs, then the last line.
  std::string flood;
  // 3334 signs of three bytes are 10002 bytes, and the two newlines and the ten bytes of the last
  // word make 10014. The tail would begin at byte 6014, the third byte of a sign; the next sign
  // starts at 6015, after 2005 whole ones, and 3334 - 2005 = 1329.
  for (int i = 0; i < 3334; ++i) flood += "€";
  install(fake::scenario({util::Json{{"stderr_raw", flood + "\n"}}, fake::err("конец")}, 2));
  const auto outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  std::string expected = "engine_failed: exit Some(2): ";
  for (int i = 0; i < 1329; ++i) expected += "€";
  EXPECT_EQ(outcome.error().text, expected + " | конец");
}

TEST_F(LlamaRunnerTest, IllFormedOutputBytesBecomeReplacementCharacters) {
  test::TempDir fixtures;
  // The bytes go through a file because JSON text has to be valid UTF-8. The lone FF gives one
  // replacement character, and the cut-off pair E2 82 gives one as well, not two.
  test::write_file(fixtures / "out.bin", "ok \xFF \xE2\x82 end\n");
  install(fake::scenario({fake::copy_file((fixtures / "out.bin").string(), "/dev/stdout")}));
  const auto outcome = run();
  ASSERT_TRUE(outcome.is_completed()) << failure(outcome);
  EXPECT_EQ(outcome.value(), "ok \xEF\xBF\xBD \xEF\xBF\xBD end\n");
}

TEST_F(LlamaRunnerTest, AProgramThatCannotStartIsAnEngineFailureAndAWarning) {
  test::TempDir logs;
  util::init_logging(logs.path(), false);
  // Set by hand, without install(), so that nothing exists at this path.
  request.program = app.resource_dir() / LLAMA_DIR / LLAMA_EXE;
  const auto missing = run();
  // Logging is shut down before the log file is read, and before an assertion can leave the test
  // early.
  util::shutdown_logging();
  ASSERT_TRUE(missing.is_failed());
  EXPECT_EQ(missing.error().kind, LlamaFailure::EngineFailed);
  EXPECT_EQ(missing.error().text, "engine_failed: No such file or directory (os error 2)");
  EXPECT_NE(test::read_file(logs / "Zaltrin.log")
                .find("[zaltrin_lib::summarize][WARN] failed to start " + request.program.string() +
                      ": No such file or directory (os error 2)"),
            std::string::npos);
}

TEST_F(LlamaRunnerTest, APromptPastTheArgumentLimitFailsToStart) {
  install(fake::scenario({fake::out("ok")}));
  // Linux limits a single argument to 128 KiB, and this prompt has 200 KiB, so the exec itself
  // fails and the program never runs.
  request.prompt = std::string(200 * 1024, 'a');
  const auto outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error().text, "engine_failed: Argument list too long (os error 7)");
  // The longest prompt the summaries make still starts: 24000 Cyrillic characters and the instructions.
  std::string cyrillic;
  for (int i = 0; i < 30000; ++i) cyrillic += "я";
  // The builder cuts the 30000 letters to 24000, which are 48000 bytes; with the instructions the
  // prompt stays well below the limit for one argument.
  request.prompt = build_summary_prompt(cyrillic, "", "ru");
  EXPECT_GT(request.prompt.size(), 48000u);
  const auto longest = run();
  EXPECT_TRUE(longest.is_completed()) << failure(longest);
}

// The folder alone is not enough: the search answers nullopt until the program itself is inside.
TEST_F(LlamaRunnerTest, TheGpuBuildIsFoundOnlyWhenItsProgramExists) {
  std::filesystem::create_directories(app.resource_dir() / LLAMA_VULKAN_DIR);
  EXPECT_EQ(find_gpu_llama(app), std::nullopt);
  test::install_fake_engine(app.resource_dir() / LLAMA_VULKAN_DIR, LLAMA_EXE, fake::scenario({}));
  EXPECT_EQ(find_gpu_llama(app), app.resource_dir() / LLAMA_VULKAN_DIR / LLAMA_EXE);
}

}  // namespace
}  // namespace zaltrin::summarize
