/*
 * Exercises the parser for transcribe-cli output and the runner that starts the program, streams
 * its segments and retries on the CPU. Parser tests pass text straight in. Fixture tests put a
 * scripted program where the runner looks for it, call run_transcribe_cli with a context and the
 * shared stop flag, then compare the outcome with the recorded command lines and reported labels.
 * A test that needs the program to start installs its scenario first, and a fake nvidia-smi must
 * be alive during a run whose choice of backend matters.
 */
#include "asr/transcribe_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/fake_nvidia_smi.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zaltrin::asr {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fake = test::fake;
using storage::Segment;

Segment seg(int64_t start, int64_t end, std::string text) {
  return Segment{start, end, std::move(text), std::nullopt};
}

// The section keeps its blanks, and its own key ends it too, though that key is not among the
// stops. In the last case both stops follow and the nearer one wins, although it comes second in
// the list. A missing key and an empty section both give an empty string.
TEST(TranscribeOutput, SectionsAreFoundAnywhereAndEndAtTheirStopKeys) {
  const std::vector<std::string_view> stops = {"segments:", "words:"};
  EXPECT_EQ(output_section("xx text: hello segments: [0->1] a", "text:", stops), " hello ");
  EXPECT_EQ(output_section("text: one text: two", "text:", stops), " one ");
  EXPECT_EQ(output_section("words: a segments: b", "text:", stops), "");
  EXPECT_EQ(output_section("text:", "text:", stops), "");
  EXPECT_EQ(output_section("text: a words: b segments: c", "text:", stops), " a ");
}

// The rows also fix which section wins: words before tokens, and segments before plain text. Text
// alone becomes one segment from 0 to the duration, and a duration of -3 counts as 0. A backend
// key after the text is kept as part of the text, but the backend is still read from it.
TEST(TranscribeOutput, GrammarCases) {
  struct Case {
    const char* name;
    std::string output;
    int64_t duration_ms;
    std::vector<Segment> segments;
    std::vector<WordTiming> words;
    // Rows that leave this out get an empty optional, so they also demand that no backend is
    // reported.
    std::optional<std::string> backend;
  };
  // Times are read as seconds and returned in milliseconds, so 1.2345 is 1234.5 and rounds to
  // 1235. Both limits are tried on either side. Word b starts 600 after the end at 1000 and joins;
  // c starts 601 after 2000 and opens a segment. With a segment open from 0, a word ending at
  // 15000 fits and one ending at 15001 does not. In tokens, text ahead of a mark is dropped: "x
  // ▁ab" followed by "cd" gives "abcd".
  const std::vector<Case> cases = {
      {"tokens merge into words at the word-start mark",
       "tokens:\n[0.0 -> 0.1] \u2581при\n[0.1 -> 0.2] вет\n[0.2 -> 0.3] \u2581мир\nrealtime: 12x",
       0,
       {seg(0, 300, "привет мир")},
       {{"привет", 0, 200}, {"мир", 200, 300}}},
      {"halves round away from zero",
       "words: [1.2345 -> 2.0005] hi",
       0,
       {seg(1235, 2001, "hi")},
       {{"hi", 1235, 2001}}},
      {"malformed entries are skipped and the scan goes on after them",
       "words: [1.0] a [x -> 2] b [1 -> 2 c] [3 -> 4] d",
       0,
       {seg(3000, 4000, "d")},
       {{"d", 3000, 4000}}},
      {"a word 600 ms after the segment joins, 601 opens a new one",
       "words: [0 -> 1] a [1.6 -> 2] b [2.601 -> 3] c",
       0,
       {seg(0, 2000, "a b"), seg(2601, 3000, "c")},
       {{"a", 0, 1000}, {"b", 1600, 2000}, {"c", 2601, 3000}}},
      {"a segment spans at most 15000 ms",
       "words: [0 -> 1] a [1 -> 15] b [15 -> 15.001] c",
       0,
       {seg(0, 15000, "a b"), seg(15000, 15001, "c")},
       {{"a", 0, 1000}, {"b", 1000, 15000}, {"c", 15000, 15001}}},
      {"punctuation joins without a blank",
       "words: [0 -> 0.1] Hello [0.1 -> 0.2] , [0.2 -> 0.3] world [0.3 -> 0.4] !",
       0,
       {seg(0, 400, "Hello, world!")},
       {{"Hello", 0, 100}, {",", 100, 200}, {"world", 200, 300}, {"!", 300, 400}}},
      {"empty words fall back to the tokens",
       "words: [0 -> 1]   [1 -> 2] \ntokens: [0 -> 1] x \u2581ab [1 -> 2] cd",
       0,
       {seg(0, 2000, "abcd")},
       {{"abcd", 0, 2000}}},
      {"a lone mark starts a word whose start comes from the next token",
       "tokens: [0 -> 1] \u2581a [1 -> 2] \u2581 [2 -> 3] b",
       0,
       {seg(0, 1000, "a"), seg(2000, 3000, "b")},
       {{"a", 0, 1000}, {"b", 2000, 3000}}},
      {"segments without words",
       "text: whole\nsegments:\n[0 -> 1.5] first\n[1.5 -> 2] \n[2 -> 3] second\nrealtime:",
       9000,
       {seg(0, 1500, "first"), seg(2000, 3000, "second")},
       {}},
      {"only text: one segment over the duration",
       "text:  all of it \n",
       5000,
       {seg(0, 5000, "all of it")},
       {}},
      {"only text with no duration", "text: all", -3, {seg(0, 0, "all")}, {}},
      {"nothing parsable", "garbage [", 5000, {}, {}},
      {"backend cpu", "backend: Cpu\ntext: a", 0, {seg(0, 0, "a")}, {}, "CPU"},
      {"backend other", "text: a backend: vulkan0", 0, {seg(0, 0, "a backend: vulkan0")}, {}, "GPU"},
      {"backend empty", "backend:", 0, {}, {}, "GPU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AsrOutput output = parse_transcribe_output(c.output, "ru", c.duration_ms);
    EXPECT_EQ(output.segments, c.segments);
    EXPECT_EQ(output.words, c.words);
    EXPECT_EQ(output.backend, c.backend);
    EXPECT_EQ(output.language, "ru");
  }
}

TEST(TranscribeOutput, DebugFormEscapes) {
  // The expected side is a raw string, so each escape in it is two characters: the newline has
  // become a backslash and an n.
  EXPECT_EQ(debug_some_text("a\"b\\c\nd\re\tf"), R"(Some("a\"b\\c\nd\re\tf"))");
}

// The parakeet-v2 entry with its file installed and the stand-in under the program's name.
class TranscribeRunnerTest : public ::testing::Test {
 protected:
  // The model file has to exist, or the run ends with model_missing. No file is written at the wav
  // path; the tests only compare it as an argument.
  void SetUp() override {
    model = *models::parakeet_model("parakeet-v2");
    model_path = *models::transcribe_model_path(app.app_data_dir(), model.file);
    test::write_file(model_path, "gguf");
    wav = app.app_data_dir() / "tmp" / "job1.wav";
  }

  // The handle gives access to recorded calls and process ids. It may be dropped, as the exit code
  // test does, and the installed program still runs.
  test::FakeEngine install(const util::Json& scenario) {
    return test::install_fake_engine(app.resource_dir() / TRANSCRIBE_DIR, TRANSCRIBE_EXE, scenario);
  }

  // The values are positional and must follow the order of the struct's fields. 3000 is the
  // duration in milliseconds, which comes back as the end of a text-only segment. The callback
  // holds this fixture, so a context must not outlive it, and labels pile up over all runs of one
  // test.
  TranscribeContext context(bool gpu) {
    TranscribeContext ctx{app, "job1", wav, "en", 4, true, gpu, 3000, nullptr};
    ctx.on_runtime_label = [this](std::string_view label) { labels.emplace_back(label); };
    return ctx;
  }

  // The wav path has to stay last: the resume test inserts its offset option just before it.
  std::vector<std::string> expected_args(const char* backend) const {
    return {"-q",        "-m", model_path.string(), "-l",   "en",        "--backend", backend,
            "--threads", "4",  "--timestamps",      "word", wav.string()};
  }

  test::FakeApp app;
  models::TranscribeModel model;
  fs::path model_path, wav;
  std::vector<std::string> labels;
  // Atomic because the stop test sets it while a run reads it on another thread.
  std::atomic<bool> stop{false};
};

using test::FakeNvidiaSmi;

TEST_F(TranscribeRunnerTest, CpuRunParsesTheOutput) {
  auto engine = install(
      fake::scenario({fake::out("backend: cpu"), fake::out("words: [0 -> 0.5] hi [0.5 -> 1] there")}));
  auto outcome = run_transcribe_cli(context(false), model, stop);
  ASSERT_TRUE(outcome.is_completed());
  // Both words touch at 500 ms, so they form one segment from 0 to 1000.
  EXPECT_EQ(outcome.value().segments, std::vector<Segment>{seg(0, 1000, "hi there")});
  EXPECT_EQ(outcome.value().backend, "CPU");
  EXPECT_EQ(engine.calls(), std::vector<std::vector<std::string>>{expected_args("cpu")});
  EXPECT_EQ(labels, (std::vector<std::string>{"CPU", "CPU"}));
}

// Words printed as they are recognised: two sentences apart, a pause inside the second too short to
// part it, a third past the longest segment's span.
const std::vector<fake::PrintedSegment> PRINTED_WORDS = {
    {0, 400, "Добрый"},     {450, 900, "день."},     {2000, 2400, "Начнём"},    {2900, 3500, "совещание."},
    {5000, 9000, "Первый"}, {9100, 19000, "вопрос"}, {19100, 20500, "бюджет."}, {22000, 22600, "Всё."}};

TEST_F(TranscribeRunnerTest, PrintedWordsAreHandedOverAsTheSegmentsTheyCloseAndAResumeGoesOnFromTheLast) {
  auto engine = install(fake::scenario({fake::transcript("transcribe", PRINTED_WORDS, "--offset-ms", 150)}));
  std::vector<std::vector<Segment>> batches;
  int starts = 0;
  auto whole = context(false);
  whole.live =
      SegmentSink{[&] { ++starts; }, [&](std::vector<Segment> printed) { batches.push_back(printed); }};
  auto single = run_transcribe_cli(whole, model, stop);
  ASSERT_TRUE(single.is_completed());
  // Two different rules split these words. The gap of 1100 ms after 900 opens a segment, while the
  // 500 ms between 2400 and 2900 does not. The word at 19100 follows after only 100 ms, but a
  // segment from 5000 to 20500 would span 15500, above the limit of 15000.
  const std::vector<Segment> expected = {seg(0, 900, "Добрый день."), seg(2000, 3500, "Начнём совещание."),
                                         seg(5000, 19000, "Первый вопрос"), seg(19100, 20500, "бюджет."),
                                         seg(22000, 22600, "Всё.")};
  EXPECT_EQ(single.value().segments, expected) << "the printed lines stay out of the sections";
  std::vector<Segment> handed_over;
  // How the segments fall into batches depends on timing, so only their joined order and content
  // are compared.
  for (const auto& batch : batches) handed_over.insert(handed_over.end(), batch.begin(), batch.end());
  EXPECT_EQ(handed_over, std::vector<Segment>(expected.begin(), expected.end() - 1))
      << "each segment once the next word opens another; the open one only with the result";
  // A single delivery at the end would give the same joined list; this count tells the two apart.
  EXPECT_GE(batches.size(), 2u) << "handed over as the words came";
  EXPECT_EQ(starts, 1);

  // A run cut after any handed-over segment goes on from its end: the kept segments and the new run's
  // make the single run's transcript.
  engine.set_scenario(fake::scenario({fake::transcript("transcribe", PRINTED_WORDS, "--offset-ms", 0)}));
  for (size_t kept = 1; kept < expected.size(); ++kept) {
    SCOPED_TRACE(kept);
    auto resumed = context(false);
    // Times stay relative to the whole recording, so the resumed segments are joined without any
    // shift. With three kept, the run goes on from 19000 and its first word at 19100 has no open
    // segment to join, which keeps the split made by the span limit.
    resumed.offset_ms = expected[kept - 1].end_ms;
    auto rest = run_transcribe_cli(resumed, model, stop);
    ASSERT_TRUE(rest.is_completed());
    std::vector<Segment> joined(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(kept));
    joined.insert(joined.end(), rest.value().segments.begin(), rest.value().segments.end());
    EXPECT_EQ(joined, expected);
    auto args = expected_args("cpu");
    args.insert(args.end() - 1, {"--offset-ms", std::to_string(resumed.offset_ms)});
    EXPECT_EQ(engine.calls().back(), args);
  }
}

TEST_F(TranscribeRunnerTest, GpuFailureRetriesOnceOnTheCpu) {
  // Reports plenty of free memory, so the first attempt really goes to Vulkan.
  FakeNvidiaSmi smi("999999");
  auto scenario = fake::scenario({fake::out("text: from cpu")});
  // Only a run with vulkan among its arguments gets this failing script; the CPU retry falls
  // through to the one above.
  scenario["by_arg"]["vulkan"] = fake::scenario({fake::err("vk lost")}, 1);
  auto engine = install(scenario);
  auto outcome = run_transcribe_cli(context(true), model, stop);
  ASSERT_TRUE(outcome.is_completed()) << (outcome.is_failed() ? outcome.error().message : "canceled");
  EXPECT_EQ(outcome.value().segments, std::vector<Segment>{seg(0, 3000, "from cpu")});
  EXPECT_EQ(engine.calls(),
            (std::vector<std::vector<std::string>>{expected_args("vulkan"), expected_args("cpu")}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Vulkan", "CPU"}));
}

TEST_F(TranscribeRunnerTest, TooLittleVideoMemoryRunsOnTheCpu) {
  auto engine = install(fake::scenario({fake::out("text: a")}));
  {
    // The threshold is the model's need plus 256: at 255 above the need the run goes to the CPU,
    // at 256 to Vulkan. The braces end one fake before the next takes over.
    FakeNvidiaSmi smi(std::to_string(model.need_mb + 255));
    EXPECT_TRUE(run_transcribe_cli(context(true), model, stop).is_completed());
  }
  {
    FakeNvidiaSmi smi(std::to_string(model.need_mb + 256));
    EXPECT_TRUE(run_transcribe_cli(context(true), model, stop).is_completed());
  }
  EXPECT_EQ(engine.calls(),
            (std::vector<std::vector<std::string>>{expected_args("cpu"), expected_args("vulkan")}));
  EXPECT_EQ(labels, (std::vector<std::string>{"CPU", "CPU", "Vulkan", "Vulkan"}));
}

TEST_F(TranscribeRunnerTest, ExitCodeAndTheLastSixErrorLines) {
  // The carriage return of the second line must not reach the message.
  install(fake::scenario({fake::err("a"), fake::err_raw("b\r\n")}, 3));
  auto outcome = run_transcribe_cli(context(false), model, stop);
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), (AsrError{AsrErrorKind::asr_failed, "transcribe-cli exit Some(3): a\nb"}));

  std::vector<util::Json> steps;
  // Of ten lines the last six are kept, so the message starts at line5.
  for (int i = 1; i <= 10; ++i) steps.push_back(fake::err("line" + std::to_string(i)));
  install(fake::scenario(steps, 1));
  outcome = run_transcribe_cli(context(false), model, stop);
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error().message,
            "transcribe-cli exit Some(1): line5\nline6\nline7\nline8\nline9\nline10");
}

TEST_F(TranscribeRunnerTest, MissingProgramOrModel) {
  auto outcome = run_transcribe_cli(context(false), model, stop);
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error().kind, AsrErrorKind::internal);
  EXPECT_TRUE(outcome.error().message.starts_with("transcribe-cli not found: "));

  // With the program in place, the removed model is the only thing left to fail on.
  install(fake::scenario({}));
  fs::remove(model_path);
  outcome = run_transcribe_cli(context(false), model, stop);
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.error(), (AsrError{AsrErrorKind::model_missing, model_path.string()}));
}

TEST_F(TranscribeRunnerTest, StopKillsTheProgramAndItsChildrenWithoutRetry) {
  // The run has to start on Vulkan, where a failure would bring a CPU retry. The single recorded
  // call then shows that a stop is not taken for such a failure.
  FakeNvidiaSmi smi("999999");
  const auto pid_file = app.app_data_dir() / "grandchild.pid";
  const auto slept = app.resource_dir() / "slept";
  // The last step creates the file only after the full minute, so its absence proves the program
  // was cut short.
  auto scenario = fake::scenario({fake::grandchild(60000, pid_file.string()), fake::sleep_ms(60000),
                                  fake::write_file(slept.string(), "")});
  // A polite request to end is ignored, so the runner has to kill by force.
  scenario["ignore_sigterm"] = true;
  auto engine = install(scenario);
  auto running =
      std::async(std::launch::async, [&] { return run_transcribe_cli(context(true), model, stop); });
  // Stopping earlier could cancel before the grandchild exists, and its end could not be checked.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(pid_file); }));
  stop = true;
  ASSERT_EQ(running.wait_for(test::PATIENCE), std::future_status::ready);
  EXPECT_FALSE(fs::exists(slept)) << "the run ended with the program's minute, not the stop";
  EXPECT_TRUE(running.get().is_canceled());
  EXPECT_EQ(engine.calls().size(), 1u);
  EXPECT_TRUE(test::becomes_gone(engine.pids().at(0)));
  // The grandchild is checked by its own id, since killing the program alone would leave it
  // running.
  EXPECT_TRUE(test::becomes_gone(std::stoi(test::read_file(pid_file))));
}

TEST_F(TranscribeRunnerTest, StopSetBeforeTheStartCancelsAtOnce) {
  const auto slept = app.resource_dir() / "slept";
  install(fake::scenario({fake::sleep_ms(60000), fake::write_file(slept.string(), "")}));
  stop = true;
  EXPECT_TRUE(run_transcribe_cli(context(false), model, stop).is_canceled());
  EXPECT_FALSE(fs::exists(slept)) << "the run ended with the program's minute, not the stop";
}

}  // namespace
}  // namespace zaltrin::asr
