/*
 * Checks the whisper runner from its command line to the parsed result file, with a scripted
 * program in the place of whisper-cli. The fixture stores a running job and connects the request's
 * progress callback to it, so a percentage on the error stream ends up in the database and in a
 * job:updated event. Helper install also fills in request.program, so it normally comes before
 * run, and request.gpu must be set before install. Stop tests run on a second thread and share the
 * fixture's flag. Tests outside the fixture call the line and file parsers directly.
 */
#include "asr/whisper_runner.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/jobs.h"
#include "support/processes.h"
#include "util/paths.h"
#include "worker/queue/job_state.h"

namespace zaltrin::asr {
namespace {

using namespace std::chrono_literals;
using test::FakeEngine;
namespace fake = test::fake;
using Lines = std::vector<std::string>;

// A whisper result file with the given transcription entries and result object.
std::string whisper_json(const std::string& transcription,
                         const std::string& result = R"({"language": "en"})") {
  // Both arguments are pasted in unquoted, so each must be a complete JSON value. The system info
  // and model entries are extra fields that the reader has to pass over.
  return R"({"systeminfo": "AVX = 1", "model": {"type": "turbo"}, "result": )" + result +
         R"(, "transcription": )" + transcription + "}";
}

// The offsets are milliseconds, so 1500 matches the written time 00:00:01,500. The text starts
// with a blank, as the runner is expected to trim it.
const std::string ONE_SEGMENT =
    R"([{"timestamps": {"from": "00:00:00,000", "to": "00:00:01,500"}, "offsets": {"from": 0, "to": 1500},
        "text": " Hello there."}])";

class WhisperRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_setup();
    test::insert_job(app.state(), {.id = "job1", .status = "running"});
    // The row has to be inserted before it can be loaded. The temporary lock lasts to the end of
    // this statement, so it is free again when progress is reported.
    job = **worker::load_job_by_id(**app.state().db.lock(), "job1");
    const auto tmp = app.app_data_dir() / "tmp";
    std::filesystem::create_directories(tmp);
    request.model = app.app_data_dir() / "models" / "ggml-large-v3-turbo-q5_0.bin";
    request.wav = tmp / "job1.wav";
    request.language = "auto";
    // The base has no extension: the program appends .json to it, and the runner reads the result
    // there.
    request.output_base = tmp / "job1";
    // The folder must exist, or the lookup falls back to the source tree's resources.
    std::filesystem::create_directories(app.resource_dir() / SHERPA_MODELS_DIR);
    request.vad_model = whisper_vad_model_path(app);
    // A test writes a file at this path, so a fallback to the source tree would put that file
    // among the real resources. A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_TRUE(util::path_is_inside(request.vad_model, app.resource_dir()));
    request.threads = 6;
    // The pipeline's sink: the run's share of the job, written and announced.
    request.on_progress = [this](double fraction) {
      // The run fills only part of the job's bar: a finished run, fraction 1.0, is reported as
      // 0.7.
      worker::report_job_progress(app, job, fraction * worker::TRANSCRIBE_PROGRESS_SHARE);
    };
  }

  // The program path is looked up after the engine is in place, because the lookup depends on
  // which builds are installed. It also depends on request.gpu, so a GPU test sets that first and
  // passes the Vulkan folder; otherwise the request would point at another build than the one just
  // scripted.
  FakeEngine install(const util::Json& scenario, const std::string& folder = WHISPER_DIR) {
    auto engine = test::install_fake_engine(app.resource_dir() / folder, WHISPER_EXE, scenario);
    request.program = whisper_exe_path(app, request.gpu);
    return engine;
  }

  RunOutcome<AsrOutput> run() { return run_whisper_cli(request, stop); }

  // Progress values of the job:updated events, in order.
  std::vector<double> progress_events() const {
    // Events of other names are passed over, so a test can compare the whole list even if the app
    // announces something else.
    std::vector<double> values;
    for (const auto& event : app.events()) {
      if (event.name == "job:updated") values.push_back(event.payload["progress"].get<double>());
    }
    return values;
  }

  // Reads the column straight from the table, so it shows what was written and not what an event
  // carried. The step has to reach the row before the value can be read.
  double stored_progress() {
    auto db = app.state().db.lock();
    auto stmt = (*db)->prepare("SELECT progress FROM jobs WHERE id = ?1");
    stmt->bind(1, std::string("job1"));
    EXPECT_TRUE(*stmt->step());
    return stmt->get_double(0);
  }

  test::FakeApp app;
  // A copy loaded in SetUp, which the progress callback hands on with each report.
  storage::Job job;
  WhisperRequest request;
  // Atomic because the stop tests set it while the run reads it on another thread.
  std::atomic<bool> stop{false};
};

TEST_F(WhisperRunnerTest, CommandLineWithAndWithoutTheVoiceActivityModel) {
  // The placeholder stands for the argument that follows -of, so the script writes its result to
  // the output base plus .json, just where the runner looks.
  auto engine = install(fake::scenario({fake::write_file("{after:-of}.json", whisper_json("[]"))}));
  const Lines head = {"-m", request.model.string(), "-f", request.wav.string(), "-l", "auto", "-t", "6"};
  const Lines tail = {"-oj", "-of", request.output_base.string(), "--print-progress"};

  ASSERT_TRUE(run().is_completed());
  Lines without = head;
  without.insert(without.end(), tail.begin(), tail.end());
  EXPECT_EQ(engine.calls().at(0), without);

  // The request names the voice activity model in both runs; only the file's presence on disk adds
  // the --vad options. They go between the head and the output options.
  test::write_file(request.vad_model, "vad");
  ASSERT_TRUE(run().is_completed());
  Lines with = head;
  with.insert(with.end(), {"--vad", "-vm", request.vad_model.string(), "-vt", "0.5", "-vp", "30"});
  with.insert(with.end(), tail.begin(), tail.end());
  EXPECT_EQ(engine.calls().at(1), with);
  // The function yields the arguments alone, without the program's path, exactly as the program
  // received them.
  EXPECT_EQ(whisper_arguments(request), with);
}

TEST_F(WhisperRunnerTest, ProgramPathPrefersTheVulkanBuildOnlyForGpuRuns) {
  // With only the CPU build present, a GPU run gets that build's path and no error. Once both are
  // installed, the request decides, and a CPU run stays with the CPU build.
  test::install_fake_engine(app.resource_dir() / WHISPER_DIR, WHISPER_EXE, fake::scenario({}));
  const auto cpu = app.resource_dir() / WHISPER_DIR / WHISPER_EXE;
  EXPECT_EQ(whisper_exe_path(app, true), cpu);  // no Vulkan build installed
  test::install_fake_engine(app.resource_dir() / WHISPER_VULKAN_DIR, WHISPER_EXE, fake::scenario({}));
  EXPECT_EQ(whisper_exe_path(app, true), app.resource_dir() / WHISPER_VULKAN_DIR / WHISPER_EXE);
  EXPECT_EQ(whisper_exe_path(app, false), cpu);
}

TEST_F(WhisperRunnerTest, ProgressLinesMoveTheJobFromZeroToSevenTenths) {
  install(fake::scenario({
      fake::err("whisper_print_progress_callback: progress =  45%"),
      fake::err("progress = not a number%"),
      fake::err("whisper_print_progress_callback: progress = 100%"),
      fake::write_file("{after:-of}.json", whisper_json(ONE_SEGMENT)),
  }));
  ASSERT_TRUE(run().is_completed());
  // The percentage passes through a float, and 0.45f widened to double is not 0.45. The comparison
  // is exact, so the expected value takes the same way. Three progress lines give two values
  // because the unreadable one reports nothing.
  const std::vector<double> expected = {static_cast<double>(0.45f) * 0.7, 0.7};
  EXPECT_EQ(progress_events(), expected);
  EXPECT_EQ(stored_progress(), 0.7);
  const auto events = app.events();
  EXPECT_EQ(events.at(0).payload["id"], "job1");
  EXPECT_EQ(events.at(0).payload["status"], "running");
}

TEST(WhisperPrintedSegment, LinesOfStandardOutput) {
  struct Case {
    const char* line;
    std::optional<storage::Segment> segment;
  };
  // The clock is hours, minutes, seconds and milliseconds: 00:01:02.340 is 60000 + 2340 = 62340.
  // Hours may have more than two digits, and 123 of them make 442800000. A line with blank text
  // gives no segment, and neither does one whose clock or arrow differs in form, so other output
  // of the program is passed over.
  const std::vector<Case> cases = {
      {"[00:01:02.340 --> 00:01:04.000]   Hello there.", storage::Segment{62340, 64000, "Hello there.", {}}},
      {"[123:00:00.000 --> 123:00:00.010]  Да.", storage::Segment{442800000, 442800010, "Да.", {}}},
      {"[00:00:00.000 --> 00:00:01.000]   ", std::nullopt},  // no text
      {"", std::nullopt},
      {"output_json: saving output to 'x.json'", std::nullopt},
      {"[00:00.000 --> 00:00:01.000]  short clock", std::nullopt},
      {"[00:00:00.000 -> 00:00:01.000]  no arrow", std::nullopt},
      {"[00:00:0x.000 --> 00:00:01.000]  not a number", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(printed_segment(c.line), c.segment);
  }
}

TEST_F(WhisperRunnerTest, PrintedSegmentsAreHandedOverAsTheProgramPrintsThemFromTheOffset) {
  auto engine = install(fake::scenario({fake::transcript(
      "whisper", {{0, 900, "Zero."}, {1000, 1900, "One."}, {2000, 2900, "Two."}, {3000, 3900, "Three."}},
      "--offset-t", 250)}));
  // The segment from 0 to 900 lies before the offset and must not appear. The others keep their
  // times in the whole recording: the first still starts at 1000, not at 0.
  request.offset_ms = 1000;
  int starts = 0;
  std::vector<std::vector<storage::Segment>> batches;
  request.live = {[&] { ++starts; },
                  [&](std::vector<storage::Segment> printed) {
                    // Checked inside the callback, as the start has to be announced before the
                    // first batch and not again between batches.
                    EXPECT_EQ(starts, 1);
                    batches.push_back(std::move(printed));
                  }};
  auto outcome = run();
  ASSERT_TRUE(outcome.is_completed());

  std::vector<storage::Segment> handed_over;
  // The split into batches depends on timing, so the segments are joined before they are compared.
  for (const auto& batch : batches) handed_over.insert(handed_over.end(), batch.begin(), batch.end());
  const std::vector<storage::Segment> expected = {
      {1000, 1900, "One.", {}}, {2000, 2900, "Two.", {}}, {3000, 3900, "Three.", {}}};
  EXPECT_EQ(handed_over, expected);
  EXPECT_EQ(outcome.value().segments, expected);  // the result file holds the same segments
  EXPECT_GE(batches.size(), 2u) << "handed over while the program ran, not at its end";
  const Lines args = engine.calls().at(0);
  // Only the option and the value right after it are checked, not their place among the other
  // arguments.
  const auto at = std::find(args.begin(), args.end(), "--offset-t");
  ASSERT_NE(at, args.end());
  EXPECT_EQ(*(at + 1), "1000");
}

// The program's percentage, as a fraction of the run: never past its end, never below its start.
TEST(WhisperProgress, LinesGiveAFractionWithinTheRun) {
  struct Case {
    const char* line;
    std::optional<double> fraction;
  };
  // Numbers outside the run are clamped: 789 becomes 1.0 and -5 becomes 0.0. The word inf is
  // something common number parsers accept, yet it has to give no value instead of being clamped
  // to 1.0.
  const Case cases[] = {
      {"whisper_print_progress_callback: progress =  45%", static_cast<double>(0.45f)},
      {"whisper_print_progress_callback: progress = 100%", 1.0},
      {"whisper_print_progress_callback: progress = 789%", 1.0},
      {"progress = -5%", 0.0},
      {"progress = not a number%", std::nullopt},
      {"progress = inf%", std::nullopt},
      {"whisper_print_timings: total time = 10 ms", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_of_line(c.line), c.fraction) << c.line;
}

TEST_F(WhisperRunnerTest, PoisonedDatabaseLockSkipsTheUpdateButNotTheEvent) {
  install(fake::scenario(
      {fake::err("progress = 50%"), fake::write_file("{after:-of}.json", whisper_json("[]"))}));
  // Poisoned only now, since SetUp needed this lock to load the job.
  app.state().db.poison_for_test();
  ASSERT_TRUE(run().is_completed());
  // The event still carries 0.5 * 0.7 = 0.35. No cast is needed here, because 0.5 is exact as a
  // float.
  EXPECT_EQ(progress_events(), std::vector<double>{0.5f * 0.7});
}

TEST_F(WhisperRunnerTest, NoGpuFoundEndsOnlyAGpuRunThatSawNoDevice) {
  // The script goes on to write a good result, so a failure can only come from the line itself and
  // not from a bad exit or a missing file.
  const auto no_gpu = fake::scenario({
      fake::err("ggml_vulkan: no GPU found"),
      fake::sleep_ms(300),
      fake::write_file("{after:-of}.json", whisper_json(ONE_SEGMENT)),
  });
  // Set before install, which picks the program by it.
  request.gpu = true;
  auto engine = install(no_gpu, WHISPER_VULKAN_DIR);
  auto outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "gpu_unavailable: Vulkan device not found");
  EXPECT_TRUE(test::becomes_gone(engine.pids().at(0)));

  // Once a device was found, the line means nothing.
  engine.set_scenario(fake::scenario({
      fake::err("ggml_vulkan: found GPU device 0: Radeon"),
      fake::err("ggml_vulkan: no GPU found"),
      fake::write_file("{after:-of}.json", whisper_json(ONE_SEGMENT)),
  }));
  EXPECT_TRUE(run().is_completed());

  // A CPU run ignores it.
  request.gpu = false;
  // Installed again in the CPU folder, which also moves request.program from the Vulkan build to
  // this one.
  install(no_gpu);
  EXPECT_TRUE(run().is_completed());
}

TEST_F(WhisperRunnerTest, NonZeroExitReportsTheNonEmptyLinesAmongTheLastTwelve) {
  std::vector<util::Json> steps;
  for (int i = 1; i <= 20; ++i)
    steps.push_back(fake::err(i == 12 || i == 15 ? "   " : fmt::format(" line {} ", i)));
  install(fake::scenario(steps, 1));
  auto outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(
      outcome.error(),
      "whisper-cli exit code Some(1): line 9 | line 10 | line 11 | line 13 | line 14 | line 16 | line 17 | "
      "line 18 | line 19 | line 20");

  // With nothing but blank lines, the message ends after the code, without a colon.
  install(fake::scenario({fake::err("  ")}, 3));
  outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "whisper-cli exit code Some(3)");

  // Ended by a signal: there is no exit code.
  auto killed = fake::scenario({fake::err("aborting")});
  killed["exit_signal"] = SIGKILL;
  install(killed);
  outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "whisper-cli exit code None: aborting");
}

TEST_F(WhisperRunnerTest, ResultFileBecomesSegmentsBackendAndLanguage) {
  // The second entry is blank and is dropped. In the third, the escapes reach the JSON reader as
  // written, because this is a raw string, and decode to a no-break space and an ideographic
  // space, both of which are trimmed. Its end lies before its start, and the times come through
  // unchanged.
  const std::string transcription = R"([
      {"offsets": {"from": 0, "to": 1500}, "text": " Hello there. "},
      {"offsets": {"from": 1500, "to": 2000}, "text": "   "},
      {"offsets": {"from": 2600, "to": 2400}, "text": "\u00a0Second\u3000"}])";
  install(fake::scenario({
      fake::err("whisper_backend_init_gpu: using Vulkan0 backend"),
      fake::write_file("{after:-of}.json", whisper_json(transcription, R"({"language": " RU "})")),
  }));
  auto outcome = run();
  ASSERT_TRUE(outcome.is_completed()) << outcome.error();
  const AsrOutput expected{
      {{0, 1500, "Hello there.", std::nullopt}, {2600, 2400, "Second", std::nullopt}}, {}, "Vulkan0", "ru"};
  EXPECT_EQ(outcome.value(), expected);
}

TEST_F(WhisperRunnerTest, BackendLines) {
  // Only lines of whisper_backend_init_gpu count, and the last of them decides: CUDA0 followed by
  // a line without "using" gives CPU, while the BLAS line of whisper_backend_init changes nothing.
  // The closing word "backend" is cut off even when repeated. No such line gives no backend,
  // whereas a missing name between "using" and "backend" gives an empty string.
  const std::pair<Lines, std::optional<std::string>> cases[] = {
      {{}, std::nullopt},
      {{"whisper_backend_init_gpu: no GPU found"}, "CPU"},
      {{"whisper_backend_init_gpu: using Vulkan0 backend backend  "}, "Vulkan0"},
      {{"whisper_backend_init_gpu: using  backend"}, ""},
      {{"whisper_backend_init_gpu: using CUDA0 backend", "whisper_backend_init: using BLAS backend"},
       "CUDA0"},
      {{"whisper_backend_init_gpu: using CUDA0 backend", "whisper_backend_init_gpu: device 0"}, "CPU"},
  };
  for (const auto& [lines, backend] : cases) {
    std::vector<util::Json> steps;
    for (const auto& line : lines) steps.push_back(fake::err(line));
    steps.push_back(fake::write_file("{after:-of}.json", whisper_json("[]")));
    install(fake::scenario(steps));
    auto outcome = run();
    ASSERT_TRUE(outcome.is_completed());
    EXPECT_EQ(outcome.value().backend, backend) << (lines.empty() ? "" : lines.back());
  }
}

TEST_F(WhisperRunnerTest, UnreadableResultFileFailsTheRun) {
  // The program ends normally but writes no result, so the error is that of opening the missing
  // file.
  install(fake::scenario({}));
  auto outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "No such file or directory (os error 2)");

  const auto bad_bytes = app.app_data_dir() / "bad.json";
  // The byte 0xff cannot occur in UTF-8. It is placed in a file and copied, since the script
  // itself is JSON and could not carry it as text.
  test::write_file(bad_bytes, "{\"transcription\": [], \"x\": \"\xff\"}");
  install(fake::scenario({fake::copy_file(bad_bytes.string(), "{after:-of}.json")}));
  outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "stream did not contain valid UTF-8");

  // Valid JSON is not enough: without the transcription field the run fails, even though the
  // program exited normally.
  install(fake::scenario({fake::write_file("{after:-of}.json", R"({"result": {}})")}));
  outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "missing field `transcription` at line 1 column 15");
}

TEST_F(WhisperRunnerTest, StartFailureIsTheSystemsText) {
  // Set by hand because install, which normally does it, would also create the program. The text
  // equals that of a missing result file, so the message alone does not tell the two apart.
  request.program = app.resource_dir() / WHISPER_DIR / WHISPER_EXE;
  auto outcome = run();
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), "No such file or directory (os error 2)");
}

TEST_F(WhisperRunnerTest, StopKillsASilentProgramAndItsChildren) {
  const auto pid_file = app.app_data_dir() / "grandchild.pid";
  const auto slept = app.resource_dir() / "slept";
  // The program prints nothing, so no incoming line can wake the runner; it has to look at the
  // flag while it waits. The last file appears only if the full minute passes.
  auto scenario = fake::scenario({fake::grandchild(60000, pid_file.string()), fake::sleep_ms(60000),
                                  fake::write_file(slept.string(), "")});
  scenario["ignore_sigterm"] = true;
  auto engine = install(scenario);
  // The lambda borrows the fixture. A future from std::async waits for its task when destroyed, so
  // the run cannot outlive the fixture even if an ASSERT leaves the test early.
  auto running = std::async(std::launch::async, [&] { return run(); });
  // The file shows that program and grandchild are both up, so the stop has something to kill.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(pid_file); }));
  stop = true;
  ASSERT_EQ(running.wait_for(test::PATIENCE), std::future_status::ready);
  EXPECT_FALSE(std::filesystem::exists(slept)) << "the run ended with the program's minute, not the stop";
  EXPECT_TRUE(running.get().is_canceled());
  EXPECT_TRUE(test::becomes_gone(engine.pids().at(0)));
  EXPECT_TRUE(test::becomes_gone(std::stoi(test::read_file(pid_file))));
}

// A program that has closed its error stream is still watched: one that lingers, or hangs while it
// exits (a GPU driver at teardown) and ignores SIGTERM, is stopped like any other, on either build.
TEST_F(WhisperRunnerTest, StopEndsARunThatClosedItsErrorStreamAndLingers) {
  for (const bool gpu : {false, true}) {
    SCOPED_TRACE(gpu ? "Vulkan build" : "CPU build");
    // Each pass has its own files: a go-on file left by the first would let the second close its
    // stream before the pipe is looked up, and a leftover slept file would spoil the later check.
    const auto go_on = app.app_data_dir() / (gpu ? "close-gpu" : "close-cpu");
    const auto slept = app.resource_dir() / (gpu ? "slept-gpu" : "slept-cpu");
    auto scenario =
        fake::scenario({fake::err("ggml_vulkan: found GPU device 0: Radeon"), fake::err("progress = 50%"),
                        fake::wait_for_file(go_on.string()), fake::close_stream("stderr"),
                        fake::sleep_ms(60000), fake::write_file(slept.string(), ""),
                        fake::write_file("{after:-of}.json", whisper_json(ONE_SEGMENT))});
    scenario["ignore_sigterm"] = true;
    request.gpu = gpu;
    // The flag is still set from the first pass and would cancel the second at once.
    stop = false;
    auto engine = install(scenario, gpu ? WHISPER_VULKAN_DIR : WHISPER_DIR);
    auto running = std::async(std::launch::async, [&] { return run(); });
    // The program's error stream, then its end as the runner sees it: the runner lets go of the pipe.
    ASSERT_TRUE(test::eventually([&] { return !engine.pids().empty(); }));
    // Descriptor 2 is the error stream. Its pipe has to be identified while the program still
    // holds it, which is why the script waits for the go-on file before closing.
    const std::string error_pipe = test::descriptor_target(engine.pids().back(), 2);
    ASSERT_TRUE(error_pipe.starts_with("pipe:")) << error_pipe;
    test::write_file(go_on, "");
    // The runner lives in the test's own process, so when no descriptor to the pipe is left here,
    // it has seen the stream end. Only then is the stop set; set earlier, it could be noticed
    // while the runner was still reading, and the lingering phase would go untested.
    ASSERT_TRUE(test::eventually([&] { return !test::holds_descriptor_to(error_pipe); }));
    stop = true;
    ASSERT_EQ(running.wait_for(test::PATIENCE), std::future_status::ready);
    EXPECT_FALSE(std::filesystem::exists(slept)) << "the run ended with the program's minute, not the stop";
    EXPECT_TRUE(running.get().is_canceled());
    EXPECT_TRUE(test::becomes_gone(engine.pids().back()));
  }
}

TEST_F(WhisperRunnerTest, StopSetBeforeTheStartCancelsAtOnce) {
  install(fake::scenario({fake::sleep_ms(60000)}));
  stop = true;
  EXPECT_TRUE(run().is_canceled());
}

TEST_F(WhisperRunnerTest, StopIsNoticedBetweenSteadyLines) {
  std::vector<util::Json> steps;
  // 600 lines at 100 ms apart last a minute. There is always another line soon, so a runner that
  // looked at the flag only when the stream fell quiet would miss the stop.
  for (int i = 0; i < 600; ++i) {
    steps.push_back(fake::err(fmt::format("progress = {}%", i % 100)));
    steps.push_back(fake::sleep_ms(100));
  }
  const auto ran_out = app.resource_dir() / "ran-out";
  steps.push_back(fake::write_file(ran_out.string(), ""));
  install(fake::scenario(steps));
  auto running = std::async(std::launch::async, [&] { return run(); });
  // Two events prove that lines are already being read when the stop comes.
  ASSERT_TRUE(app.wait_for("job:updated", 2));
  stop = true;
  ASSERT_EQ(running.wait_for(test::PATIENCE), std::future_status::ready);
  EXPECT_FALSE(std::filesystem::exists(ran_out)) << "the run ended with the program, not the stop";
  EXPECT_TRUE(running.get().is_canceled());
}

// ---- the result file ---------------------------------------------------------------------------------

TEST(WhisperFile, ReadsObjectAndArrayForms) {
  // An array gives the fields by position: text first, then the offsets as from and to, and for
  // the result just the language. An object gives them by name in any order, and the unknown field
  // is ignored. Both forms may be mixed in one list.
  auto file = parse_whisper_file(
      R"({"transcription": [[" a", [10, 20]], {"text": "b", "offsets": [30, 40], "extra": 1}], "result": ["de"]})");
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_EQ(file->transcription.size(), 2u);
  EXPECT_EQ(file->transcription[0].text, " a");
  EXPECT_EQ(file->transcription[0].from, 10);
  EXPECT_EQ(file->transcription[1].to, 40);
  EXPECT_EQ(file->language, "de");

  // The outermost record may be an array as well, here an empty transcription followed by a null
  // result, which leaves the language empty.
  file = parse_whisper_file(R"([[], null])");
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->language, std::nullopt);
}

TEST(WhisperFile, LanguageIsTrimmedLowerCasedAndOptional) {
  // A language of blanks counts as none, the same as a missing or null one, so a caller does not
  // receive an empty name.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"transcription": []})", std::nullopt},
      {R"({"transcription": [], "result": null})", std::nullopt},
      {R"({"transcription": [], "result": {}})", std::nullopt},
      {R"({"transcription": [], "result": {"language": null}})", std::nullopt},
      {R"({"transcription": [], "result": {"language": "   "}})", std::nullopt},
      {R"({"transcription": [], "result": {"language": " EN\n"}})", "en"},
  };
  for (const auto& [text, language] : cases) {
    auto file = parse_whisper_file(text);
    ASSERT_TRUE(file.has_value()) << text << ": " << file.error();
    EXPECT_EQ(whisper_output(*file, std::nullopt).language, language) << text;
  }
}

TEST(WhisperFile, RejectsMalformedRecords) {
  // A fraction such as 1.5 is refused, not rounded, and 9223372036854775808 is one more than a
  // signed 64-bit integer holds. Arrays must have the exact length: a short one reports its
  // length, a long one trailing characters, whereas an object may carry extra fields. A repeated
  // field is an error and does not replace the first.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"transcription": [{"text": "a"}]})", "missing field `offsets`"},
      {R"({"transcription": [{"text": "a", "offsets": {"from": 1.5, "to": 2}}]})", "invalid type"},
      {R"({"transcription": [{"text": "a", "offsets": {"from": 1, "to": 9223372036854775808}}]})",
       "invalid value"},
      {R"({"transcription": [], "transcription": []})", "duplicate field `transcription`"},
      {R"({"transcription": [{"text": 5, "offsets": {"from": 1, "to": 2}}]})", "invalid type: integer `5`"},
      {R"({"transcription": [["a"]]})", "invalid length 1, expected struct RawSegment with 2 elements"},
      {R"({"transcription": [], "result": []})",
       "invalid length 0, expected struct OutputResult with 1 element"},
      {R"({"transcription": [["a", [1, 2], 3]]})", "trailing characters"},
      {R"("text")", "expected struct Output"},
      {R"({"transcription": []} x)", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    auto file = parse_whisper_file(text);
    ASSERT_FALSE(file.has_value()) << text;
    // Only the telling part of each message is compared; the position is checked on its own, as
    // every one of these errors must name a line.
    EXPECT_NE(file.error().find(message), std::string::npos) << text << ": " << file.error();
    EXPECT_NE(file.error().find(" at line "), std::string::npos) << file.error();
  }
}

}  // namespace
}  // namespace zaltrin::asr
