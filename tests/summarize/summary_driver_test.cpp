#include "summarize/summary_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "summarize/llama_runner.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/temp_dir.h"

namespace zaltrin::summarize {
namespace {

namespace fake = test::fake;
using Strings = std::vector<std::string>;

// A text of `words` words of nine letters: ten characters a word with its blank.
std::string words_text(size_t words) {
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    // The blank goes before each word but the first, so n words make 10n - 1 characters: 1500
    // words make 14999.
    if (i > 0) text += ' ';
    text += "abcdefghi";
  }
  return text;
}

// A JSON answer of the model with a headline, a summary and key points.
std::string answer(const std::string& headline, const std::string& summary, const Strings& key_points) {
  util::Json json = {{"headline", headline},
                     {"summary", summary},
                     {"key_points", key_points},
                     {"people", Strings{}},
                     {"follow_ups", Strings{}}};
  return json.dump();
}

util::Json says(const std::string& output) {
  return fake::scenario({fake::out(output)});
}

// Gives "" both when the name is absent and when nothing follows it, so an expected "" does not
// tell these apart from an empty value.
std::string arg_after(const Strings& args, const std::string& name) {
  auto found = std::find(args.begin(), args.end(), name);
  return found != args.end() && found + 1 != args.end() ? *(found + 1) : "";
}

class SummaryDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(files / "model.gguf", "gguf");
    request.model = files / "model.gguf";
    request.language = "ru";
    // The list is not cleared between runs, so a test that runs twice finds the values of both in
    // it.
    request.on_progress = [this](double x) { progress.push_back(x); };
  }

  // The request has no program until this sets it, so a test calls it before run.
  test::FakeEngine install(const util::Json& scenario) {
    auto engine = test::install_fake_engine(app.resource_dir() / LLAMA_DIR, LLAMA_EXE, scenario);
    request.program = llama_exe_path(app);
    return engine;
  }

  // The "-n" value of every run.
  static Strings token_limits(const test::FakeEngine& engine) {
    Strings limits;
    // One entry a run, in order, so comparing the whole list checks the number of runs as well as
    // each one's limit.
    for (const auto& args : engine.calls()) limits.push_back(arg_after(args, "-n"));
    return limits;
  }

  SummaryResult run() { return summarize_transcript(request, cancel); }

  test::FakeApp app;
  test::TempDir files;
  SummaryRequest request;
  std::atomic<bool> cancel{false};
  std::vector<double> progress;
};

TEST(SplitIntoChunks, WordsJoinedBySingleBlanksUpToTheLimit) {
  // A text of nothing but blanks, the no-break space included, still gives one chunk, an empty
  // one; callers do not get an empty list.
  EXPECT_EQ(split_into_chunks(" \t\n\u00a0"), Strings{""});
  EXPECT_EQ(split_into_chunks(""), Strings{""});
  EXPECT_EQ(split_into_chunks("  один\u3000два\n\nтри "), Strings{"один два три"});
  const std::string long_word(20000, 'x');
  // A word longer than the limit is not cut: it becomes a chunk of its own, and its neighbours are
  // not joined to it.
  EXPECT_EQ(split_into_chunks("a " + long_word + " b"), (Strings{"a", long_word, "b"}));

  // 1500 words make 14999 characters; the 1501st would pass 15000.
  const auto chunks = split_into_chunks(words_text(4000));
  // An assertion, since the lines below index into the list. 4000 words split as 1500, 1500 and
  // 1000.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], words_text(1500));
  EXPECT_EQ(chunks[2], words_text(1000));
  // Exactly 15000 characters stay one chunk; characters, not bytes, are counted.
  EXPECT_EQ(split_into_chunks(words_text(1499) + " " + std::string("жжжжжжжжжж")).size(), 1u);
  // 1499 words are 14989 characters; a blank and ten letters bring them to 15000, and an eleventh
  // letter moves the last word to a second chunk. Ten of these letters take 20 bytes, so a count
  // of bytes would have split the shorter text too.
  EXPECT_EQ(split_into_chunks(words_text(1499) + " " + std::string("жжжжжжжжжжж")).size(), 2u);
}

TEST(CombineChunkSummaries, KeyPointsInTurnAndTheMergedTexts) {
  const std::vector<Summary> chunks = {{"H1", "S1.", {"a1", "a2"}, {"Анна"}, {"f1"}},
                                       {" ", "S2.", {"b1"}, {}, {}},
                                       {"H3", " ", {"c1", "c2", "c3"}, {"Борис"}, {"f3"}}};
  Summary merged = combine_chunk_summaries(chunks, answer("Итог", "Всё.", {"ignored"}));
  EXPECT_EQ(merged.headline, "Итог");
  EXPECT_EQ(merged.summary, "Всё.");
  // Points are taken in rounds, one from each chunk that still has one: a1 b1 c1, then a2 c2, then
  // c3. The merge answer's own point does not appear.
  EXPECT_EQ(merged.key_points, (Strings{"a1", "b1", "c1", "a2", "c2", "c3"}));
  EXPECT_EQ(merged.people, (Strings{"Анна", "Борис"}));
  EXPECT_EQ(merged.follow_ups, (Strings{"f1", "f3"}));

  // A merge answer without a headline or a summary, or none at all: the chunks' own texts.
  for (const auto& merge_output : {std::optional<std::string>(answer(" ", "", {"k"})),
                                   std::optional<std::string>("no json"), std::optional<std::string>()}) {
    Summary fallback = combine_chunk_summaries(chunks, merge_output);
    // The headline is that of the first chunk. The summaries are joined with an empty line between
    // them, and the third, which is only a blank, is left out rather than adding an empty
    // paragraph.
    EXPECT_EQ(fallback.headline, "H1");
    EXPECT_EQ(fallback.summary, "S1.\n\nS2.");
  }

  Summary many;
  for (int i = 0; i < 9; ++i) many.key_points.push_back("k" + std::to_string(i));
  // Nine points go in and the first seven stay, so the cut is made at the end.
  truncate_key_points(many);
  EXPECT_EQ(many.key_points.size(), 7u);
  EXPECT_EQ(many.key_points.back(), "k6");
}

TEST(SummaryLanguage, SettingThenTranscriptThenRecognitionLanguage) {
  // Only "auto" turns into "ru"; other values pass through unchanged, even the empty one.
  EXPECT_EQ(resolve_summary_language("auto"), "ru");
  EXPECT_EQ(resolve_summary_language("en"), "en");
  EXPECT_EQ(resolve_summary_language(""), "");
  // A setting other than "auto" wins outright. With "auto" the transcript's language decides, and
  // without one the recognition language does, where a second "auto" again ends as "ru".
  EXPECT_EQ(choose_summary_language("de", "en", "ru"), "de");
  EXPECT_EQ(choose_summary_language("auto", "en", "ru"), "en");
  EXPECT_EQ(choose_summary_language("auto", std::nullopt, "auto"), "ru");
  EXPECT_EQ(choose_summary_language("auto", std::nullopt, "kk"), "kk");
}

TEST(SegmentTexts, InOrderAndBeforeABound) {
  const std::vector<storage::Segment> segments = {
      {0, 900, "Привет.", {}}, {1000, 1900, " Да ", {}}, {2000, 2500, "", {}}};
  EXPECT_EQ(segment_texts(segments), (Strings{"Привет.", " Да ", ""}));
  // The bound is exclusive: the third segment starts at 2000 itself and is left out.
  EXPECT_EQ(segment_texts_before(segments, 2000), (Strings{"Привет.", " Да "}));
  // Texts are joined with one blank and not trimmed, so the blanks of " Да " add to the joining
  // ones, and the empty last segment still brings its own joining blank.
  EXPECT_EQ(transcript_text(segments), "Привет.  Да  ");
}

TEST_F(SummaryDriverTest, AMissingModelRunsNothing) {
  // The engine would answer well if it were started, so the empty call list shows that the model
  // is checked before any run.
  auto engine = install(says(answer("H", "S", {})));
  request.model = files / "absent.gguf";
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SummaryFailure::ModelMissing);
  EXPECT_EQ(result.error().text, "model_missing");
  EXPECT_TRUE(engine.calls().empty());
}

TEST_F(SummaryDriverTest, AShortJsonTextIsOnePassWithTheRunsOwnProgress) {
  auto engine = install(fake::scenario({fake::flood("stdout", 1500), fake::sleep_ms(1000),
                                        fake::out(answer("Заголовок", "Коротко.", {"k"}))}));
  // 14999 characters, the longest text of such words that still fits one chunk, hence a single run
  // and no merge.
  request.text = words_text(1500);
  auto result = run();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->headline, "Заголовок");
  EXPECT_EQ(token_limits(engine), Strings{"2000"});
  EXPECT_EQ(arg_after(engine.calls().at(0), "-sys"), "");
  EXPECT_NE(std::find(progress.begin(), progress.end(), 0.5), progress.end());

  // The same request again, with only the engine's answer changed: output without JSON ends as a
  // failure, not as an empty summary.
  engine.set_scenario(says("no json here"));
  result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SummaryFailure::BadOutput);
  EXPECT_EQ(result.error().text, "bad_output");
}

TEST_F(SummaryDriverTest, ALongJsonTextRunsEveryChunkThenTheMerge) {
  auto engine = install(fake::runs({says(answer("H1", "S1.", {"a1", "a2"})), says(answer("", "S2.", {"b1"})),
                                    fake::scenario({fake::flood("stdout", 1500), fake::sleep_ms(1000),
                                                    fake::out(answer("H3", "S3.", {"c1", "c2", "c3"}))}),
                                    says(answer("Итог", "Всё вместе.", {}))}));
  // Three chunks and the merge make four runs. The merge has the smaller limit of 1400, and the
  // second chunk counts as readable in spite of its empty headline.
  request.text = words_text(4000);
  auto result = run();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(token_limits(engine), (Strings{"2000", "2000", "2000", "1400"}));
  EXPECT_EQ(result->headline, "Итог");
  EXPECT_EQ(result->summary, "Всё вместе.");
  // The merge answer has no points, so these come from the chunks, in rounds as in the
  // CombineChunkSummaries test.
  EXPECT_EQ(result->key_points, (Strings{"a1", "b1", "c1", "a2", "c2", "c3"}));
  // The third chunk's half-way report lands in its quarter.
  EXPECT_NE(std::find(progress.begin(), progress.end(), 0.625), progress.end());
  EXPECT_TRUE(std::all_of(progress.begin(), progress.end(), [](double x) { return x >= 0 && x <= 1; }));
}

TEST_F(SummaryDriverTest, UnreadableChunksAreRetriedOnceThenSkipped) {
  // Chunk 1 reads at its second answer, chunk 2 at neither; the merge fails as a program.
  auto engine = install(fake::runs({says("garbage"), says(answer("H1", "S1.", {"a1"})), says("garbage"),
                                    says("still garbage"), fake::scenario({fake::err("out of memory")}, 1)}));
  // 2000 words make two chunks, of 1500 and 500 words.
  request.text = words_text(2000);
  auto result = run();
  ASSERT_TRUE(result) << result.error().text;
  // Two attempts for each chunk, then the merge, which runs even though only one chunk could be
  // read.
  EXPECT_EQ(token_limits(engine), (Strings{"2000", "2000", "2000", "2000", "1400"}));
  // The failed merge does not fail the summary: the texts of the one readable chunk take its
  // place.
  EXPECT_EQ(result->headline, "H1");
  EXPECT_EQ(result->summary, "S1.");

  // Nothing readable at all: no merge run.
  engine = install(says("garbage"));
  // Drops the record of the five runs above, so that the count below covers this run alone: two
  // chunks with two attempts each.
  std::filesystem::remove(app.resource_dir() / LLAMA_DIR / "llama-cli.calls.jsonl");
  result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "bad_output");
  EXPECT_EQ(engine.calls().size(), 4u);
}

TEST_F(SummaryDriverTest, RunnerErrorsAndStopsEndTheSummary) {
  auto engine = install(fake::scenario({fake::err("boom")}, 1));
  request.text = words_text(2000);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SummaryFailure::EngineFailed);
  EXPECT_EQ(result.error().text, "engine_failed: exit Some(1): boom");
  // A failing program is not retried, unlike an unreadable answer, and the second chunk is not
  // tried.
  EXPECT_EQ(engine.calls().size(), 1u);

  cancel = true;
  result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SummaryFailure::Canceled);
  EXPECT_EQ(result.error().text, "canceled");
  // The record still holds the one call from the failed run above, so an unchanged count means
  // that no new run began.
  EXPECT_EQ(engine.calls().size(), 1u);  // stopped before the first chunk
}

TEST_F(SummaryDriverTest, ParagraphModeRetellsEachChunk) {
  auto engine = install(says("Встреча прошла.   \n\nРешили всё."));
  request.paragraph_mode = true;
  request.text = "Короткая встреча. Решили всё.";
  auto result = run();
  ASSERT_TRUE(result) << result.error().text;
  // The answer is plain text here, not JSON. Blanks at the end of a paragraph go, while the empty
  // line between paragraphs stays.
  EXPECT_EQ(result->summary, "Встреча прошла.\n\nРешили всё.");
  EXPECT_EQ(result->headline, "");
  EXPECT_TRUE(result->key_points.empty());
  EXPECT_EQ(token_limits(engine), Strings{"600"});
  EXPECT_EQ(arg_after(engine.calls().at(0), "-rea"), "off");

  engine.set_scenario(says("Exiting..."));  // cleans to nothing
  result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "bad_output");
}

TEST_F(SummaryDriverTest, ParagraphModeMergesTwoRetellingsOrJoinsThem) {
  // Two chunks stay after the pre-selection only for a text without sentence ends.
  request.paragraph_mode = true;
  request.text = words_text(2000);
  auto engine = install(fake::runs({says("Первая часть."), says("Вторая часть."), says("Всё вместе.")}));
  auto result = run();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->summary, "Всё вместе.");
  // Each retelling may take 600 tokens and the merge of them 500.
  EXPECT_EQ(token_limits(engine), (Strings{"600", "600", "500"}));

  // The merge now exits with 2 and prints nothing, so the two retellings are joined with an empty
  // line instead of the summary failing.
  engine.set_scenario(fake::runs({says("Первая часть."), says("Вторая часть."), fake::scenario({}, 2)}));
  std::filesystem::remove(app.resource_dir() / LLAMA_DIR / "llama-cli.calls.jsonl");
  result = run();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->summary, "Первая часть.\n\nВторая часть.");
}

}  // namespace
}  // namespace zaltrin::summarize
