/*
 * Runs the diarization runner against a scripted fake program and checks the command line it
 * builds, the turns it reads from standard output, the progress it takes from standard error, and
 * the outcome it reports. The fixture keeps one request whose paths lie in a fake app. install()
 * writes the fake program and points the request at it, so a test calls it before run() or sets
 * request.program itself. The last tests need no program: they hand text or a pipe straight to the
 * parsers.
 */
#include "diarize/diarization_runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zaltrin::diarize {
namespace {

using namespace std::chrono_literals;
using asr::DiarizationTurn;
using test::FakeEngine;
namespace fake = test::fake;
using Lines = std::vector<std::string>;
using Turns = std::vector<DiarizationTurn>;

// gtest builds a new fixture for each test, so request, counter and stop flag start fresh there,
// while several runs inside one test share them.
class DiarizationRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(app.resource_dir() / DIARIZE_MODELS_DIR);
    request.segmentation_model = segmentation_model_path(app);
    request.embedding_model = embedding_model_path(app);
    request.wav = app.app_data_dir() / "tmp" / "job1.wav";
    request.threads = 4;
    // The sink owns its counter: the reader thread may outlive the run.
    request.on_progress = [counter = progress](double fraction) {
      // Rounds to permille instead of cutting, so a product that lands just under a whole number
      // is not stored one too low: 0.45 becomes 450.
      counter->store(static_cast<uint32_t>(std::lround(fraction * 1000.0)));
    };
  }

  // Goes through diarization_exe_path to find the program, so that lookup is tested along with the
  // run. The request's provider is left alone: a test of the DirectML build has to set it as well.
  // The returned engine gives the recorded calls and process ids.
  FakeEngine install(const util::Json& scenario, bool directml = false) {
    const auto dir = app.resource_dir() / (directml ? DIARIZE_DIRECTML_DIR : DIARIZE_CPU_DIR);
    auto engine = test::install_fake_engine(dir, DIARIZE_EXE, scenario);
    request.program = diarization_exe_path(app, directml);
    return engine;
  }

  // Blocks until the run has an outcome. An atomic cannot be copied, so the runner watches this
  // very flag and another thread can set it meanwhile.
  asr::RunOutcome<Turns> run() { return run_diarization(request, stop); }

  test::FakeApp app;
  DiarizationRequest request;
  std::shared_ptr<std::atomic<uint32_t>> progress = std::make_shared<std::atomic<uint32_t>>(0);  // permille
  std::atomic<bool> stop{false};
};

TEST_F(DiarizationRunnerTest, CommandLineForFixedAndFreeSpeakerCounts) {
  auto engine = install(fake::scenario({fake::out("0.031 -- 2.540 speaker_00")}));
  // The options shared by the three commands below. Whole argument lists are compared, so the
  // order counts too; the 4 threads of the request appear once for each model.
  const Lines head = {
      "--segmentation.pyannote-model=" + request.segmentation_model.string(),
      "--embedding.model=" + request.embedding_model.string(),
      "--segmentation.num-threads=4",
      "--embedding.num-threads=4",
      "--segmentation.pyannote-window-shift-ratio=0.5",
      "--min-duration-on=0.5",
  };
  request.speakers = 3;
  ASSERT_TRUE(run().is_completed());
  Lines fixed = head;
  fixed.insert(fixed.end(), {"--clustering.num-clusters=3", request.wav.string()});
  EXPECT_EQ(engine.calls().at(0), fixed);

  // Without a speaker count a cluster threshold replaces the cluster number. The engine records
  // one entry per run, so this second run is at index 1.
  request.speakers.reset();
  ASSERT_TRUE(run().is_completed());
  Lines free = head;
  free.insert(free.end(), {"--clustering.cluster-threshold=0.8", request.wav.string()});
  EXPECT_EQ(engine.calls().at(1), free);

  // The provider options go between the clustering option and the wav path, which stays last. This
  // engine has its own folder and its own call list, which starts again at 0.
  request.provider = DIRECTML_PROVIDER;
  auto directml = install(fake::scenario({fake::out("0 -- 1 speaker_00")}), true);
  EXPECT_EQ(request.program, app.resource_dir() / "sherpa-dml" / DIARIZE_EXE);
  ASSERT_TRUE(run().is_completed());
  Lines with_provider = head;
  with_provider.insert(with_provider.end(),
                       {"--clustering.cluster-threshold=0.8", "--segmentation.provider=directml",
                        "--embedding.provider=directml", request.wav.string()});
  EXPECT_EQ(directml.calls().at(0), with_provider);
}

TEST_F(DiarizationRunnerTest, TurnsFromStandardOutputAndProgressFromStandardError) {
  install(fake::scenario({
      fake::err("Started"),
      fake::err("progress 12.5%"),
      fake::out("0.031 -- 2.540 speaker_00"),
      fake::out("2.540 -- 4.1 speaker_01 extra fields"),
      fake::err("progress 45%"),
      fake::out("Elapsed seconds: 1.2"),
  }));
  auto outcome = run();
  ASSERT_TRUE(outcome.is_completed()) << outcome.error();
  // Seconds turn into milliseconds (0.031 gives 31, 4.1 gives 4100). Fields after the label are
  // ignored, and the line with the elapsed time is not a turn.
  EXPECT_EQ(outcome.value(), (Turns{{"speaker_00", 31, 2540}, {"speaker_01", 2540, 4100}}));
  // The counter holds the latest value: 45% as 450 has replaced the 125 of 12.5%.
  EXPECT_EQ(progress->load(), 450u);
}

TEST_F(DiarizationRunnerTest, Failures) {
  install(fake::scenario({fake::err("  a"), fake::err("b  ")}, 2));
  auto outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  // The lines of standard error are joined with a bar, without the blanks at the outer ends.
  EXPECT_EQ(outcome.error(), "sherpa-onnx exit code Some(2): a | b");

  // The carriage return at the end of a line is dropped, so it cannot end up in the middle of the
  // message.
  install(fake::scenario({fake::err("first\r"), fake::err("second")}, 1));
  outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "sherpa-onnx exit code Some(1): first | second");

  // A process ended by a signal has no exit code, hence None in the message; what it wrote before
  // is still reported.
  auto killed = fake::scenario({fake::err("crash")});
  killed["exit_signal"] = SIGKILL;
  install(killed);
  outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "sherpa-onnx exit code None: crash");

  // Exit code 0 is not enough. An arrow in place of the two dashes makes the line no turn, and a
  // run without a single turn fails, just like one without output.
  install(fake::scenario({fake::out("0.0 --> 1.0 speaker_00"), fake::out("nothing to see")}));
  outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "no speaker turns detected");

  install(fake::scenario({}));
  outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "no speaker turns detected");

  request.program = app.resource_dir() / "missing" / DIARIZE_EXE;
  outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "No such file or directory (os error 2)");
}

TEST_F(DiarizationRunnerTest, OutputThatIsNotUtf8GivesNoTurns) {
  const auto bad = app.app_data_dir() / "bad.txt";
  test::write_file(bad, "0 -- 1 speaker_00\n\xff\n");
  // Copying a file to standard output sends the raw byte 0xff, which JSON text, being UTF-8,
  // cannot carry. The first line alone would be a good turn, yet the bad byte after it costs the
  // whole output.
  install(fake::scenario({{{"copy_file", {{"from", bad.string()}, {"to", "/dev/stdout"}}}}}));
  auto outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "no speaker turns detected");
}

TEST_F(DiarizationRunnerTest, LargeOutputOnBothStreamsIsDrained) {
  // Each flood is more than a Linux pipe holds by default (64 KiB). If the runner read standard
  // output to its end first, the program would hang on the full standard error and neither side
  // would go on.
  install(fake::scenario(
      {fake::flood("stderr", 300000), fake::flood("stdout", 300000), fake::out("1 -- 2 speaker_03")}));
  auto outcome = run();
  ASSERT_TRUE(outcome.is_completed()) << outcome.error();
  EXPECT_EQ(outcome.value(), (Turns{{"speaker_03", 1000, 2000}}));
}

TEST_F(DiarizationRunnerTest, StopKillsTheProgramAndAnswersCanceled) {
  const auto pid_file = app.app_data_dir() / "grandchild.pid";
  std::filesystem::create_directories(app.app_data_dir());
  const auto slept = app.app_data_dir() / "slept";
  // The steps run in order, so the "slept" file can appear only after the full minute, and its
  // absence shows that the run was cut short.
  auto scenario = fake::scenario({fake::err("progress 10%"), fake::grandchild(60000, pid_file.string()),
                                  fake::sleep_ms(60000), fake::write_file(slept.string(), ""),
                                  fake::out("0 -- 1 speaker_00")});
  scenario["ignore_sigterm"] = true;
  auto engine = install(scenario);
  // The future from std::async waits in its destructor, so even after a failed assertion the
  // thread is done before the fixture it uses goes away.
  auto running = std::async(std::launch::async, [&] { return run(); });
  // The pid file shows that the grandchild has started; a stop before that would not test whether
  // it is ended too.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(pid_file); }));
  stop = true;
  ASSERT_EQ(running.wait_for(test::PATIENCE), std::future_status::ready);
  // The program would have slept a minute.
  EXPECT_FALSE(std::filesystem::exists(slept)) << "the run ended with the program's minute, not the stop";
  EXPECT_TRUE(running.get().is_canceled());
  EXPECT_TRUE(test::becomes_gone(engine.pids().at(0)));
  // Ending the direct child alone would leave this process running for the rest of its minute.
  EXPECT_TRUE(test::becomes_gone(std::stoi(test::read_file(pid_file))));
  EXPECT_EQ(progress->load(), 100u);
}

// ---- the printed forms ---------------------------------------------------------------------------------

TEST(DiarizationOutput, TurnLines) {
  const std::string output =
      "0.031 -- 2.540 speaker_00\r\n"
      "1.9999 -- 3 speaker_1\n"
      "0.5 --> 1.0 speaker_00\n"
      "0.5 -- 1.0 SPEAKER_00\n"
      "0.5 -- 1.0\n"
      "0.5 -- 1.0 speaker\n"
      "0.5 -- 1.0 speaker_\n"
      "x -- 1.0 speaker_00\n"
      "0.5 -- y speaker_00\n"
      "\n"
      "-1e300 -- nan speaker_02 tail\n"
      "  4.0\t--  5.25   speaker_07";
  // Times are cut, not rounded: 1.9999 gives 1999. The label needs the lower-case "speaker_" but
  // nothing after it. A value below the int64_t range becomes its minimum and nan becomes 0. Tabs,
  // repeated blanks, a carriage return and a missing final newline do no harm.
  const Turns expected = {{"speaker_00", 31, 2540},
                          {"speaker_1", 1999, 3000},
                          {"speaker_", 500, 1000},
                          {"speaker_02", std::numeric_limits<int64_t>::min(), 0},
                          {"speaker_07", 4000, 5250}};
  EXPECT_EQ(parse_diarization_turns(output), expected);
  EXPECT_EQ(parse_diarization_turns(""), Turns{});
}

TEST(DiarizationOutput, ProgressLines) {
  // The word may follow other text but must be lower case and followed by a blank. The percent
  // sign may be missing or doubled, though not set apart from the number. Results are held to
  // 0..1000, so 120% gives 1000 and -3% gives 0.
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {"progress 45%", 450},
      {"Segmentation progress 45%", 450},
      {"progress 42.5%%", 425},
      {"progress 120%", 1000},
      {"progress -3%", 0},
      {"progress 0.1%", 1},
      {"progress  7 ", 70},
      {"progress 45.5 %", std::nullopt},
      {"Progress 45%", std::nullopt},
      {"progress: 45%", std::nullopt},
      {"progress abc%", std::nullopt},
      {"no progress here", std::nullopt},
  };
  for (const auto& [line, permille] : cases) EXPECT_EQ(diarize_progress_permille(line), permille) << line;
}

TEST(DiarizationOutput, ProgressReaderStoresValuesAndKeepsTheText) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const std::string bytes = "start\r\nprogress 20%\nprogress bad%\nlast without end";
  // The text is small enough for the pipe's buffer, so writing before anyone reads does not block.
  // Closing the write end afterwards gives the reader its end of file; without that it would wait
  // forever.
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fds[1]);
  std::vector<double> fractions;
  const std::string text = read_diarize_progress(platform::UniqueFd(fds[0]),
                                                 [&](double fraction) { fractions.push_back(fraction); });
  // The kept text has plain newlines, with one added after the unfinished last line. The
  // unreadable progress line stays in the text but causes no callback.
  EXPECT_EQ(text, "start\nprogress 20%\nprogress bad%\nlast without end\n");
  EXPECT_EQ(fractions, std::vector<double>{0.2});
}

}  // namespace
}  // namespace zaltrin::diarize
