#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <functional>

#include "commands/speaker_commands.h"
#include "commands/text_commands.h"
#include "search/index.h"
#include "storage/transcripts/transcript.h"
#include "summarize/summary.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/sql.h"
#include "worker/stages/pipeline.h"

namespace zaltrin::commands {
namespace {

using storage::Segment;

const std::string TWO =
    storage::segments_to_text({{0, 900, "Добрый день, Иван.", "speaker_00"},
                               {1000, 1900, "Начнём совещание по бюджету.", "speaker_01"}});

struct TextEdits : ::testing::Test {
  test::FakeApp app;
  core::AppState& state() { return app.state(); }

  void SetUp() override {
    app.run_setup();
    add_job("j1", TWO);
  }
  void add_job(const std::string& id, const std::string& segments_json) {
    test::insert_job(state(), {.id = id});
    test::insert_transcript(state(), id, segments_json);
    ASSERT_TRUE(search::index_job(**state().db.lock(), id).has_value());
  }
  std::string stored(const std::string& id = "j1") {
    return storage::load_segments_json(**state().db.lock(), id)->value_or("<none>");
  }
  std::optional<int64_t> mark(const std::string& id = "j1") {
    return test::query_int(state(), fmt::format("SELECT edited_at FROM jobs WHERE id = '{}'", id));
  }
  // The chunks' texts, joined by " | ".
  std::optional<std::string> chunks(const std::string& id = "j1") {
    return test::query_text(
        state(), fmt::format("SELECT group_concat(text, ' | ') FROM (SELECT text FROM chunks WHERE job_id = "
                             "'{}' ORDER BY idx)",
                             id));
  }
  std::optional<core::TranscriptUndo> undo_entry() { return **state().transcript_undo.lock(); }
  CommandResult replace(const std::string& find, const std::string& with, bool match_case = false,
                        bool whole_words = false) {
    return replace_in_transcript(state(), "j1", find, with, {match_case, whole_words, std::nullopt});
  }
};

TEST_F(TextEdits, EditsSetTrimmedTextsRemoveEmptiedSegmentsAndKeepTimesAndSpeakers) {
  const auto edited = edit_segments(state(), "j1",
                                    {{1, "Начнём совещание по бюджету.", "  Начнём совещание по смете.\n"},
                                     {0, "Добрый день, Иван.", " \t"}});
  ASSERT_EQ(edited, util::Json(nullptr)) << edited.error();
  EXPECT_EQ(stored(), storage::segments_to_text({{1000, 1900, "Начнём совещание по смете.", "speaker_01"}}));
  // The search sees the new text at once, and the job carries the mark of a change.
  EXPECT_EQ(chunks(), "Начнём совещание по смете.");
  EXPECT_TRUE(mark().has_value());
  // The undo keeps the one part the edit changed.
  ASSERT_EQ(undo_entry()->parts.size(), 1u);
  EXPECT_EQ(undo_entry()->parts[0].segments_json, TWO);
}

TEST_F(TextEdits, AStaleOrBadEditIsRefusedWithNothingChanged) {
  ASSERT_TRUE(rename_speaker(state(), "j1", "speaker_00", "Анна").has_value());
  const std::string before = stored();
  const auto entry = undo_entry();
  test::insert_job(state(), {.id = "bare"});
  struct Case {
    const char* id;
    std::vector<SegmentEdit> edits;
    std::string error;
  };
  const Case cases[] = {
      {"j1", {{0, "Добрый день, Иван.", "x"}, {1, "Начнём совещание.", "y"}}, TRANSCRIPT_CHANGED},
      {"j1", {{2, "", "x"}}, "segment 2 is out of range: the transcript has 2 segments"},
      {"j1", {{0, "Добрый день, Иван.", "x"}, {0, "Добрый день, Иван.", "y"}}, "segment 0 is edited twice"},
      {"j1",
       {{1, "Начнём совещание по бюджету.", std::string(SEGMENT_TEXT_MAX_CHARS, 'x') + "ы"}},
       "segment 1 would have more than 100000 characters"},
      {"nope", {}, "job not found"},
      {"bare", {{0, "a", "b"}}, "transcript not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_segments(state(), c.id, c.edits).error(), c.error) << c.error;
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(undo_entry()->segments_json, entry->segments_json);
  }
  // Exactly the limit passes, spaces around it trimmed.
  EXPECT_TRUE(
      edit_segments(state(), "j1",
                    {{1, "Начнём совещание по бюджету.", std::string(SEGMENT_TEXT_MAX_CHARS, 'y') + " "}})
          .has_value());
}

TEST_F(TextEdits, EditsThatChangeNothingStoreNothingAndKeepTheUndo) {
  ASSERT_TRUE(rename_speaker(state(), "j1", "speaker_01", "Олег").has_value());
  const auto entry = undo_entry();
  const auto marked = mark();
  EXPECT_EQ(edit_segments(state(), "j1", {{0, "Добрый день, Иван.", " Добрый день, Иван. "}}),
            util::Json(nullptr));
  EXPECT_EQ(edit_segments(state(), "j1", {}), util::Json(nullptr));
  EXPECT_EQ(undo_entry()->segments_json, entry->segments_json);
  EXPECT_EQ(mark(), marked);
  EXPECT_EQ(undo_speaker_change(state(), "j1"), util::Json(true));
  EXPECT_EQ(stored(), TWO);
}

TEST_F(TextEdits, ReplaceCountsAndChangesEverySegment) {
  struct Case {
    const char* find;
    const char* with;
    bool match_case;
    bool whole_words;
    int64_t count;
    const char* first;  // the first segment's text afterwards
  };
  const Case cases[] = {
      {"иван", "Пётр", false, false, 1, "Добрый день, Пётр."},
      {"иван", "Пётр", true, false, 0, "Добрый день, Иван."},
      {"ДОБР", "Недобр", false, false, 1, "Недобрый день, Иван."},
      {"добр", "x", false, true, 0, "Добрый день, Иван."},  // a word inside another
      {"день", "вечер", false, true, 1, "Добрый вечер, Иван."},
      {"о", "0", true, false, 3, "Д0брый день, Иван."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.find);
    ASSERT_TRUE((*state().db.lock())->execute("UPDATE transcripts SET segments_json = ?1", TWO).has_value());
    EXPECT_EQ(replace(c.find, c.with, c.match_case, c.whole_words), util::Json(c.count));
    EXPECT_EQ(test::query_text(state(), "SELECT json_extract(segments_json, '$[0].text') FROM transcripts"),
              c.first);
  }
}

TEST_F(TextEdits, ReplaceOfNothingTakesNoUndoStepAndABlankSegmentGoes) {
  ASSERT_TRUE(rename_speaker(state(), "j1", "speaker_00", "Анна").has_value());
  const std::string renamed = stored();
  EXPECT_EQ(replace("нет такого", "x"), util::Json(0));
  EXPECT_EQ(replace("Иван", "Иван", true), util::Json(1));  // found, and the text stays as it was
  EXPECT_EQ(undo_entry()->segments_json, TWO);
  EXPECT_EQ(stored(), renamed);

  EXPECT_EQ(replace("Добрый день, Иван.", ""), util::Json(1));
  EXPECT_EQ(stored(),
            storage::segments_to_text({{1000, 1900, "Начнём совещание по бюджету.", "speaker_01"}}));
  EXPECT_EQ(replace("", "x").error(), "nothing to find");
  EXPECT_EQ(replace("бюджету", std::string(SEGMENT_TEXT_MAX_CHARS, 'x')).error(),
            "segment 0 would have more than 100000 characters");
  EXPECT_EQ(replace_in_transcript(state(), "nope", "a", "b", {}).error(), "job not found");
}

// Replace on one paragraph's segments and the count of what a replace would change follow the same rule as
// a replace across the transcript.
TEST_F(TextEdits, ASpanReplacesOnlyItsSegmentsAndTheCountFindsWhatAReplaceChanges) {
  add_job("j3", storage::segments_to_text({{0, 900, "Бюджет и бюджет.", {}},
                                           {1000, 1900, "О бюджете.", {}},
                                           {2000, 2900, "Бюджет.", {}}}));
  const LiteralOptions words{false, true, std::nullopt};
  EXPECT_EQ(count_in_transcript(state(), "j3", "бюджет", words),
            util::Json::parse(R"([{"index":0,"count":2},{"index":2,"count":1}])"));
  EXPECT_EQ(count_in_transcript(state(), "j3", "бюджета", words), util::Json::array());
  EXPECT_EQ(count_in_transcript(state(), "j3", "бюджет", {false, true, SegmentSpan{1, 1}}),
            util::Json::array());

  EXPECT_EQ(replace_in_transcript(state(), "j3", "бюджет", "смета", {false, true, SegmentSpan{2, 1}}),
            util::Json(1));
  EXPECT_EQ(stored("j3"), storage::segments_to_text({{0, 900, "Бюджет и бюджет.", {}},
                                                     {1000, 1900, "О бюджете.", {}},
                                                     {2000, 2900, "смета.", {}}}));
  for (const SegmentSpan span : {SegmentSpan{3, 1}, SegmentSpan{2, 2}}) {
    EXPECT_EQ(replace_in_transcript(state(), "j3", "бюджет", "x", {false, false, span}).error(),
              fmt::format("segments {} to {} are out of range: the transcript has 3 segments", span.first,
                          span.first + span.count));
  }
  EXPECT_EQ(count_in_transcript(state(), "nope", "a", {}).error(), "job not found");
  EXPECT_EQ(count_in_transcript(state(), "j3", "", {}).error(), "nothing to find");
}

// 300 segments of three speakers taking turns of 7, stored in parts of 64 as job "long" and indexed.
std::vector<Segment> store_turns(core::AppState& state) {
  std::vector<Segment> segments;
  for (int i = 0; i < 300; ++i) {
    const int64_t start = i * 1000 + (i % 50 == 0 ? 5000 : 0);
    segments.push_back(
        {start, start + 900, fmt::format("слово{} бюджет", i), fmt::format("speaker_0{}", i / 7 % 3)});
  }
  test::insert_job(state, {.id = "long"});
  EXPECT_TRUE(worker::save_transcript(**state.db.lock(), "long", "ru", segments).has_value());
  EXPECT_TRUE(search::index_job(**state.db.lock(), "long").has_value());
  return segments;
}

// A correction writes the parts of the transcript and the chunks it changes, and leaves what a whole
// rewrite would: the same text, the same chunks and the same full-text index.
TEST_F(TextEdits, ACorrectionWritesWhatItChangesAndLeavesWhatAWholeRewriteWould) {
  std::vector<Segment> segments = store_turns(state());
  const auto rows = [&] {
    return test::query_text(state(),
                            "SELECT group_concat(idx || ':' || start_ms || '-' || end_ms || ':' || "
                            "ifnull(speaker, '') || ':' || text || ':' || text_stem, ' | ') FROM "
                            "(SELECT * FROM chunks WHERE job_id = 'long' ORDER BY idx)");
  };
  const auto changes = [&] { return *test::query_int(state(), "SELECT total_changes()"); };

  const int64_t before = changes();
  ASSERT_TRUE(edit_segments(state(), "long", {{130, "слово130 бюджет", "слово130 смета"}}).has_value());
  // The part, the job's mark, the chunk and its full-text rows: nothing of the other parts and chunks.
  EXPECT_LE(changes() - before, 20);
  segments[130].text = "слово130 смета";

  struct Step {
    const char* what;
    std::function<CommandResult()> change;
    std::function<void()> expect;  // the same change on `segments`
  };
  const Step steps[] = {
      // Speaker turns of 7 segments and parts of 64: this turn's chunk runs on into the next part.
      {"a segment whose chunk runs into the next part",
       [&] {
         return edit_segments(state(), "long", {{191, segments[191].text, "поправка"}});
       },
       [&] { segments[191].text = "поправка"; }},
      {"the undo of an edit", [&] { return undo_speaker_change(state(), "long"); },
       [&] { segments[191].text = "слово191 бюджет"; }},
      {"the first part emptied",
       [&] {
         std::vector<SegmentEdit> edits;
         for (uint64_t i = 0; i < 64; ++i) edits.push_back({i, segments[i].text, ""});
         return edit_segments(state(), "long", edits);
       },
       [&] { segments.erase(segments.begin(), segments.begin() + 64); }},
      {"a replace across parts",
       [&] {
         return replace_in_transcript(state(), "long", "бюджет", "смета",
                                      {false, true, SegmentSpan{10, 100}});
       },
       [&] {
         for (int i = 10; i < 110; ++i)
           segments[i].text = fmt::format("{} смета", segments[i].text.substr(0, segments[i].text.find(' ')));
       }},
      {"segments removed across parts",
       [&] {
         std::vector<SegmentEdit> edits;
         for (uint64_t i = 50; i < 150; ++i) edits.push_back({i, segments[i].text, ""});
         return edit_segments(state(), "long", edits);
       },
       [&] { segments.erase(segments.begin() + 50, segments.begin() + 150); }},
      {"a chunk grows past its limit",
       [&] {
         return edit_segments(state(), "long", {{0, segments[0].text, std::string(1990, 'x')}});
       },
       [&] { segments[0].text = std::string(1990, 'x'); }},
      {"the last segments removed, and with them the last chunk",
       [&] {
         std::vector<SegmentEdit> edits;
         for (uint64_t i = segments.size() - 10; i < segments.size(); ++i)
           edits.push_back({i, segments[i].text, ""});
         return edit_segments(state(), "long", edits);
       },
       [&] { segments.resize(segments.size() - 10); }},
      {"a speaker renamed", [&] { return rename_speaker(state(), "long", "speaker_01", "Анна"); },
       [&] {
         for (auto& s : segments)
           if (s.speaker == "speaker_01") s.speaker = "Анна";
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.change().has_value());
    step.expect();
    EXPECT_EQ(stored("long"), storage::segments_to_text(segments));
    EXPECT_NE(test::query_text(state(), "SELECT segments_json FROM transcripts WHERE job_id = 'long'"), "[]");
    const auto written = rows();
    ASSERT_TRUE(search::index_job(**state().db.lock(), "long").has_value());
    EXPECT_EQ(written, rows());
    EXPECT_EQ(test::query_int(state(), "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'смета'"),
              test::query_int(state(),
                              "SELECT COUNT(*) FROM chunks WHERE job_id = 'long' AND text LIKE '%смета%'"));
  }
}

// One segment's edit reads only the parts that hold the chunk of its segment: a part elsewhere that no
// longer reads as segments does not stop it, while a replace, which reads them all, is refused.
TEST_F(TextEdits, AnEditReadsOnlyThePartsThatHoldItsChunk) {
  const std::vector<Segment> segments = store_turns(state());
  ASSERT_TRUE((*state().db.lock())
                  ->exec("UPDATE transcript_parts SET segments_json = '[{\"startMs\":\"x\"}]'"
                         " WHERE job_id = 'long' AND part = 4")
                  .has_value());
  // Segment 130's turn (126 to 132) begins in part 1; segment 191's (189 to 195) ends in part 3.
  for (const uint64_t i : {130u, 191u}) {
    EXPECT_TRUE(edit_segments(state(), "long", {{i, segments[i].text, "поправка"}}).has_value()) << i;
  }
  EXPECT_EQ(test::query_int(state(),
                            "SELECT COUNT(*) FROM chunks WHERE job_id = 'long' AND text LIKE '%поправка%'"),
            2);
  EXPECT_FALSE(replace_in_transcript(state(), "long", "бюджет", "смета", {}).has_value());
}

// One undo step for the latest change to a transcript, a speaker's or the text's alike; it puts back the
// text byte for byte and the job's mark as it was, so a summary made before the change is current again.
TEST_F(TextEdits, OneUndoTakesBackTheLatestChangeOfEitherKind) {
  const std::string spaced = R"([ {"startMs":0,"endMs":900,"text":"Привет","speaker":null} ])";
  add_job("j2", spaced);
  ASSERT_TRUE(summarize::save_summary(**state().db.lock(), "j2", "m", "{}", std::nullopt).has_value());
  auto before_edit = [&] { return *summarize::summary_before_edit(**state().db.lock(), "j2"); };
  EXPECT_FALSE(before_edit());

  EXPECT_EQ(replace_in_transcript(state(), "j2", "привет", "Здравствуйте", {}), util::Json(1));
  EXPECT_TRUE(before_edit());
  EXPECT_EQ(chunks("j2"), "Здравствуйте");
  EXPECT_EQ(undo_speaker_change(state(), "j2"), util::Json(true));
  EXPECT_EQ(stored("j2"), spaced);
  EXPECT_EQ(chunks("j2"), "Привет");
  EXPECT_EQ(mark("j2"), std::nullopt);
  EXPECT_FALSE(before_edit());
  EXPECT_EQ(undo_speaker_change(state(), "j2"), util::Json(false));

  // A text edit after a speaker edit: the undo takes back the text edit only.
  ASSERT_TRUE(rename_speaker(state(), "j1", "speaker_00", "Анна").has_value());
  const std::string renamed = stored();
  const auto renamed_mark = mark();
  ASSERT_TRUE(edit_segments(state(), "j1", {{0, "Добрый день, Иван.", "Добрый день, Пётр."}}).has_value());
  EXPECT_GT(mark(), renamed_mark);
  EXPECT_EQ(undo_speaker_change(state(), "j1"), util::Json(true));
  EXPECT_EQ(stored(), renamed);
  EXPECT_EQ(mark(), renamed_mark);
}

// A rename of a label no segment carries stores the text as it was and takes an undo step, but the
// transcript holds no change of the user's: the mark stays unset.
TEST_F(TextEdits, OnlyARealChangeMarksTheJob) {
  ASSERT_TRUE(rename_speaker(state(), "j1", "nobody", "x").has_value());
  ASSERT_TRUE(merge_speakers(state(), "j1", "nobody", "speaker_00").has_value());
  ASSERT_TRUE(assign_speaker(state(), "j1", 0, 900, "speaker_00").has_value());
  EXPECT_EQ(mark(), std::nullopt);
  ASSERT_TRUE(assign_speaker(state(), "j1", 0, 900, "Анна").has_value());
  EXPECT_TRUE(mark().has_value());
}

// Ends the process where it stands, as a kill -9 does.
void killed(std::string_view) {
  ::raise(SIGKILL);
}

// A replace in a transcript of 50,000 segments, and one segment's edit there, killed once the new text is
// written and before its chunks are: at the next start the transcript, its mark and its chunks are all as
// they were before.
TEST(TextEditKilled, ALargeReplaceOrAnEditLeavesTranscriptAndSearchTogether) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child works on this test's data folder
  std::vector<Segment> segments;
  for (int i = 0; i < 50'000; ++i) {
    const int64_t start = i * 1000 + i / 10 * 3000;  // a pause after every tenth segment
    segments.push_back({start, start + 900, fmt::format("бюджет {}", i), {}});
  }
  const std::string before = storage::segments_to_text(segments);
  const std::function<void(core::AppState&)> changes[] = {
      [](core::AppState& state) {
        (void)replace_in_transcript(state, "j1", "бюджет", "смета", {false, true, std::nullopt});
      },
      [](core::AppState& state) {
        (void)edit_segments(state, "j1", {{25'003, "бюджет 25003", "смета"}});
      },
  };
  for (const auto& change : changes) {
    test::FakeApp app;
    test::store_indexed_job(app.app_data_dir(), "j1", "ru", before);
    {
      auto db = storage::open_db(app.app_data_dir() / storage::DB_FILE_NAME);
      ASSERT_TRUE(db && storage::store_transcript_parts(*db, "j1", storage::split_into_parts(segments)));
    }
    EXPECT_EXIT(
        {
          app.run_setup();
          search::set_transcript_stored_hook_for_test(killed);
          change(app.state());
          ::_exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    app.run_setup();
    EXPECT_EQ(storage::load_segments_json(**app.state().db.lock(), "j1")->value_or(""), before);
    EXPECT_EQ(test::query_int(app.state(), "SELECT edited_at FROM jobs"), std::nullopt);
    EXPECT_EQ(test::query_int(app.state(), "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'смета'"),
              0);
    EXPECT_GT(test::query_int(app.state(), "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'бюджет'"),
              0);
  }
}

}  // namespace
}  // namespace zaltrin::commands
