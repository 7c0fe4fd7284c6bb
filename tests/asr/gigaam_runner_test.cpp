#include "asr/gigaam_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "asr/whisper_runner.h"
#include "models/catalog.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/processes.h"

namespace zaltrin::asr {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fake = test::fake;
using storage::Segment;

TEST(GigaamOutput, Lines) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<Segment> segments;
  };
  // Each line is read as start, two dashes, end, then text after the first colon and blank.
  // Seconds become truncated milliseconds, so 1.9999 gives 1999 and 3.0005 gives 3000. Text needs
  // two letters or digits: a lone letter is dropped, while 42 is kept. A line that does not fit is
  // skipped without ending the parse.
  const std::vector<Case> cases = {
      {"a plain line", "0.0 -- 2.56: привет\n", {{0, 2560, "привет", std::nullopt}}},
      {"times are truncated", "1.9999 -- 3.0005: да да\r\n", {{1999, 3000, "да да", std::nullopt}}},
      {"fewer than two letters or digits",
       "0 -- 1: я\n1 -- 2: ?! ,\n2 -- 3:  \n3 -- 4: 42\n4 -- 5: ok",
       {{3000, 4000, "42", std::nullopt}, {4000, 5000, "ok", std::nullopt}}},
      {"only the first \": \" separates", " 1 --  2 : ответ: да ", {{1000, 2000, "ответ: да", std::nullopt}}},
      {"no dash, bad times, other lines",
       "1 - 2: text\nx -- 2: text\nStarted\n-- 1: text\n1.5 -- 2.5: ok",
       {{1500, 2500, "ok", std::nullopt}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_gigaam_output(c.output), c.segments);
  }
}

class GigaamRunnerTest : public ::testing::Test {
 protected:
  // Provides the voice-detection file the runner looks for before it starts. The program is
  // missing until a test calls install, and no audio is written here, because the wav path is just
  // passed on.
  void SetUp() override {
    model_dir = *models::gigaam_dir(app.app_data_dir());
    test::write_file(app.resource_dir() / SHERPA_MODELS_DIR / GIGAAM_VAD_MODEL, "vad");
    wav = app.app_data_dir() / "tmp" / "job1.wav";
  }

  test::FakeEngine install(const util::Json& scenario) {
    return test::install_fake_engine(app.resource_dir() / SHERPA_DIR, GIGAAM_EXE, scenario);
  }

  // The 3 reappears as --num-threads=3 in the recorded arguments. The stop flag is the fixture's
  // own, so a test can raise it during a run.
  RunOutcome<AsrOutput, AsrError> run() { return run_gigaam_sherpa({app, "job1", wav, 3, true}, stop); }

  test::FakeApp app;
  fs::path model_dir, wav;
  // Atomic because the cancel test sets it from its own thread while run() is working in another.
  std::atomic<bool> stop{false};
};

TEST_F(GigaamRunnerTest, RunsTheProgramAndReadsItsLines) {
  auto engine = install(
      fake::scenario({fake::err("loading"), fake::out("0.5 -- 1.25: добрый день"), fake::out("done")}));
  auto outcome = run();
  ASSERT_TRUE(outcome.is_completed());
  // The stderr text and the line without times leave no trace: one segment remains, 0.5 s to 1.25
  // s as 500 to 1250 ms.
  EXPECT_EQ(
      outcome.value(),
      (AsrOutput{{{500, 1250, "добрый день", std::nullopt}}, {}, std::string("CPU"), std::string("ru")}));
  const std::vector<std::string> args = {
      "--silero-vad-model=" + (app.resource_dir() / SHERPA_MODELS_DIR / GIGAAM_VAD_MODEL).string(),
      "--tokens=" + (model_dir / "tokens.txt").string(),
      "--nemo-ctc-model=" + (model_dir / "model.int8.onnx").string(),
      "--num-threads=3",
      "--model-type=nemo_ctc",
      "--silero-vad-max-speech-duration=10",
      wav.string()};
  // The comparison covers the order too, with the audio path as the last argument.
  EXPECT_EQ(engine.calls(), std::vector<std::vector<std::string>>{args});
}

TEST_F(GigaamRunnerTest, PrintedLinesAreHandedOverAsTheyComeFromTheOffset) {
  auto engine = install(fake::scenario({fake::transcript(
      "sherpa", {{0, 900, "ноль"}, {1000, 1900, "один"}, {2000, 2900, "два"}}, "--offset-ms", 250)}));
  std::vector<std::vector<Segment>> batches;
  // With a start offset of 1000 ms the line at 0 to 900 is not delivered, and the sink receives
  // the other two while the program runs.
  GigaamContext context{
      app, "job1", wav, 3, true, 1000, SegmentSink{nullptr, [&](std::vector<Segment> printed) {
                                                     batches.push_back(printed);
                                                   }}};
  auto outcome = run_gigaam_sherpa(context, stop);
  ASSERT_TRUE(outcome.is_completed());
  std::vector<Segment> handed_over;
  // Batches are joined first, so the content check does not depend on how lines were grouped; the
  // count of batches is checked separately below.
  for (const auto& batch : batches) handed_over.insert(handed_over.end(), batch.begin(), batch.end());
  const std::vector<Segment> expected = {{1000, 1900, "один", {}}, {2000, 2900, "два", {}}};
  EXPECT_EQ(handed_over, expected);
  EXPECT_EQ(outcome.value().segments, expected);
  EXPECT_EQ(batches.size(), 2u) << "each line handed over as it came";
  const auto args = engine.calls().at(0);
  // The offset goes just before the audio path, which stays last.
  EXPECT_EQ(args.at(args.size() - 2), "--offset-ms=1000");
}

TEST_F(GigaamRunnerTest, FailuresAreAsrFailed) {
  // The error takes the last stderr line, so the earlier "warming up" is left out.
  install(fake::scenario({fake::err("warming up"), fake::err("failed")}, 1));
  auto outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), (AsrError{AsrErrorKind::asr_failed, "sherpa-onnx exit code Some(1): failed"}));

  // With nothing on stderr the message still ends in a colon and a blank.
  install(fake::scenario({}, 2));
  outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error().message, "sherpa-onnx exit code Some(2): ");

  // The program is still installed, yet a missing voice-detection file gives the not-found message
  // instead of an exit code.
  fs::remove(app.resource_dir() / SHERPA_MODELS_DIR / GIGAAM_VAD_MODEL);
  outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), (AsrError{AsrErrorKind::asr_failed, GIGAAM_NOT_FOUND}));
}

TEST_F(GigaamRunnerTest, StopCancelsARunningProgram) {
  // Despite its name this file holds no process id. It is a marker that the program has started,
  // and the id comes from engine.pids().
  const auto pid_file = app.resource_dir() / "started";
  const auto slept = app.resource_dir() / "slept";
  auto engine = install(fake::scenario({fake::write_file(pid_file.string(), "1"), fake::sleep_ms(60000),
                                        fake::write_file(slept.string(), "")}));
  auto running = std::async(std::launch::async, [&] { return run(); });
  // Waits for the marker, so that the stop reaches a running program and not a run that has yet to
  // start one.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(pid_file); }));
  stop = true;
  ASSERT_EQ(running.wait_for(test::PATIENCE), std::future_status::ready);
  // The second marker is written after the minute's sleep, so its absence shows that the program
  // was cut short.
  EXPECT_FALSE(fs::exists(slept)) << "the run ended with the program's minute, not the stop";
  EXPECT_TRUE(running.get().is_canceled());
  EXPECT_TRUE(test::becomes_gone(engine.pids().at(0)));
}

}  // namespace
}  // namespace zaltrin::asr
