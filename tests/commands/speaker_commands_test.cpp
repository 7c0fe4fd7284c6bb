#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "commands/speaker_commands.h"
#include "search/index.h"
#include "search/index_backfill.h"
#include "search/segments_reader.h"
#include "storage/transcripts/transcript.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/sql.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace zaltrin::commands {
namespace {

using storage::Segment;

std::string compact(const std::vector<Segment>& segments) {
  return storage::segments_to_text(segments);
}

struct SpeakerEdits : ::testing::Test {
  test::FakeApp app;
  core::AppState& state() { return app.state(); }

  void SetUp() override { app.run_setup(); }

  void add_job(const std::string& id, const std::string& segments_json) {
    test::insert_job(state(), {.id = id});
    test::insert_transcript(state(), id, segments_json);
  }
  std::string stored(const std::string& id) {
    auto db = state().db.lock();
    return storage::load_segments_json(**db, id)->value_or("<none>");
  }
  std::vector<std::optional<std::string>> labels(const std::string& id) {
    std::vector<std::optional<std::string>> out;
    auto segments = search::parse_segments(stored(id));
    EXPECT_TRUE(segments.has_value());
    for (const auto& s : segments.value_or(std::vector<Segment>{})) out.push_back(s.speaker);
    return out;
  }
  std::optional<core::TranscriptUndo> undo_entry() { return **state().transcript_undo.lock(); }
};

const std::string THREE =
    compact({{0, 10, "a", "speaker_00"}, {10, 20, "b", "speaker_01"}, {20, 30, "c", "speaker_02"}});

TEST_F(SpeakerEdits, RenameStoresTheCompactFormAndRebuildsTheChunks) {
  add_job("j1", R"([ {"startMs": 0, "endMs": 10, "text": "hello there", "speaker": "speaker_01"} ])");
  ASSERT_EQ(rename_speaker(state(), "j1", "speaker_01", "Zoë"), util::Json(nullptr));
  EXPECT_EQ(stored("j1"), R"([{"startMs":0,"endMs":10,"text":"hello there","speaker":"Zoë"}])");
  // Search sees the new name at once.
  EXPECT_EQ(test::query_text(state(), "SELECT speaker FROM chunks WHERE job_id = 'j1'"), "Zoë");
}

// A rename of a label that no segment carries changes no segment, so nothing is written, but it is a step
// that the undo takes back.
TEST_F(SpeakerEdits, RenameOfAnAbsentLabelWritesNothingAndCanBeUndone) {
  const std::string spaced = R"([ {"startMs":0,"endMs":10,"text":"a","speaker":"speaker_00"} ])";
  add_job("j1", spaced);
  ASSERT_TRUE(rename_speaker(state(), "j1", "nobody", "x").has_value());
  EXPECT_EQ(stored("j1"), spaced);
  EXPECT_EQ(undo_speaker_change(state(), "j1"), util::Json(true));
  EXPECT_EQ(stored("j1"), spaced);  // byte for byte, spaces included
  EXPECT_EQ(undo_speaker_change(state(), "j1"), util::Json(false));
}

TEST_F(SpeakerEdits, RenameOntoAnExistingLabelJoinsWithoutRenumbering) {
  add_job("j1", THREE);
  ASSERT_TRUE(rename_speaker(state(), "j1", "speaker_01", "speaker_00").has_value());
  EXPECT_EQ(labels("j1"),
            (std::vector<std::optional<std::string>>{"speaker_00", "speaker_00", "speaker_02"}));
}

TEST_F(SpeakerEdits, MergeRenumbersInOrderOfFirstAppearance) {
  add_job("j1", THREE);
  ASSERT_TRUE(merge_speakers(state(), "j1", "speaker_00", "speaker_02").has_value());
  EXPECT_EQ(labels("j1"),
            (std::vector<std::optional<std::string>>{"speaker_00", "speaker_01", "speaker_00"}));

  add_job("j2", THREE);
  ASSERT_TRUE(merge_speakers(state(), "j2", "speaker_01", "Anna").has_value());
  EXPECT_EQ(labels("j2"), (std::vector<std::optional<std::string>>{"speaker_00", "Anna", "speaker_01"}));
}

TEST_F(SpeakerEdits, MergeOfEqualLabelsTouchesNothing) {
  add_job("j1", THREE);
  ASSERT_TRUE(rename_speaker(state(), "j1", "speaker_02", "Boris").has_value());
  const auto entry = undo_entry();
  ASSERT_EQ(merge_speakers(state(), "j1", "Boris", "Boris"), util::Json(nullptr));
  EXPECT_EQ(undo_entry()->segments_json, entry->segments_json);
  EXPECT_EQ(undo_speaker_change(state(), "j1"), util::Json(true));
  EXPECT_EQ(stored("j1"), THREE);
  // Nothing is read either: a missing transcript is no error then.
  EXPECT_EQ(merge_speakers(state(), "none", "a", "a"), util::Json(nullptr));
}

TEST(NewSpeakerLabel, OnePastTheLargestNumberedLabel) {
  struct Case {
    std::vector<std::optional<std::string>> labels;
    const char* label;
  };
  const Case cases[] = {
      {{"speaker_00", "speaker_03", "Anna"}, "speaker_04"},
      {{"Anna", "Boris"}, "speaker_00"},
      {{std::nullopt}, "speaker_00"},
      {{}, "speaker_00"},
      {{"speaker_7"}, "speaker_08"},
      {{"speaker_+12", "speaker_009"}, "speaker_13"},
      {{"speaker_123"}, "speaker_124"},
      {{"speaker_4294967295"}, "speaker_4294967296"},       // no wrap to speaker_00
      {{"speaker_4294967296", "speaker_5"}, "speaker_06"},  // beyond 32 bits: not a numbered label
      {{"speaker_-1", "speaker_ 3", "speaker_3 ", "speaker_", "speaker_++1", "speaker_1x", "Speaker_9"},
       "speaker_00"},
  };
  for (const auto& c : cases) {
    std::vector<Segment> segments;
    for (const auto& label : c.labels) segments.push_back({0, 1, "t", label});
    EXPECT_EQ(new_speaker_label(segments), c.label) << testing::PrintToString(c.labels);
  }
}

TEST_F(SpeakerEdits, AssignLabelsTheSegmentsWhollyInsideTheRange) {
  add_job("j1", compact({{100, 200, "in", "speaker_00"},
                         {90, 120, "partly", "speaker_00"},
                         {150, 150, "x", {}},
                         {200, 201, "after", "Anna"}}));
  ASSERT_TRUE(assign_speaker(state(), "j1", 100, 200, std::nullopt).has_value());
  EXPECT_EQ(labels("j1"),
            (std::vector<std::optional<std::string>>{"speaker_01", "speaker_00", "speaker_01", "Anna"}));
  ASSERT_TRUE(assign_speaker(state(), "j1", 0, 1000, "Boris").has_value());
  EXPECT_EQ(labels("j1"), (std::vector<std::optional<std::string>>{"Boris", "Boris", "Boris", "Boris"}));
}

TEST_F(SpeakerEdits, AnEmptyRangeWritesNothingAndKeepsTheUndo) {
  add_job("j1", THREE);
  add_job("j2", THREE);
  ASSERT_TRUE(rename_speaker(state(), "j2", "speaker_00", "x").has_value());
  EXPECT_EQ(assign_speaker(state(), "j1", 30, 0, std::nullopt).error(), "no segments in range");
  EXPECT_EQ(stored("j1"), THREE);
  EXPECT_EQ(undo_entry()->job_id, "j2");
}

TEST_F(SpeakerEdits, UndoTakesBackOnlyTheLastChangeOfWhicheverJob) {
  EXPECT_EQ(undo_speaker_change(state(), "j1"), util::Json(false));  // nothing changed since start
  add_job("a", THREE);
  add_job("b", THREE);
  ASSERT_TRUE(rename_speaker(state(), "a", "speaker_00", "x").has_value());
  ASSERT_TRUE(assign_speaker(state(), "b", 0, 10, "y").has_value());
  EXPECT_EQ(undo_speaker_change(state(), "a"), util::Json(false));
  EXPECT_EQ(undo_entry()->job_id, "b");
  EXPECT_EQ(undo_speaker_change(state(), "b"), util::Json(true));
  EXPECT_EQ(stored("b"), THREE);
  EXPECT_NE(stored("a"), THREE);  // its change was not the last one
  EXPECT_FALSE(undo_entry().has_value());
}

TEST_F(SpeakerEdits, MissingOrDamagedTranscriptsAreRefusedAndLeaveTheUndo) {
  test::insert_job(state(), {.id = "bare"});
  add_job("bad", "[{\"startMs\":0,\n\"endMs\":\"x\"}]");
  EXPECT_EQ(rename_speaker(state(), "bare", "a", "b").error(), "transcript not found");
  EXPECT_EQ(merge_speakers(state(), "nope", "a", "b").error(), "transcript not found");
  auto damaged = assign_speaker(state(), "bad", 0, 1, std::nullopt);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().ends_with(" at line 2 column 9")) << damaged.error();
  EXPECT_FALSE(undo_entry().has_value());
}

// A refused rewrite of the chunks is logged and the change stands without the old chunks, so the search
// finds the job under no label until the next start indexes the new text. Old chunks that cannot be
// removed then refuse the whole change: the answer says so and the transcript and its chunks stay as
// they were.
TEST_F(SpeakerEdits, AFailedRebuildNeverLeavesTheOldChunksBesideTheChange) {
  const struct {
    const char* name;
    const char* trigger;
    bool stands;
  } cases[] = {
      {"new chunks refused", "BEFORE INSERT ON chunks", true},
      {"old chunks kept", "BEFORE DELETE ON chunks", false},
  };
  const auto exec = [&](const std::string& sql) {
    ASSERT_TRUE((*state().db.lock())->exec(sql).has_value()) << sql;
  };
  const auto chunk_speakers = [&] {
    return test::query_text(state(),
                            "SELECT group_concat(speaker, ',') "
                            "FROM (SELECT speaker FROM chunks WHERE job_id = 'j1' ORDER BY idx)");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_job("j1", THREE);
    ASSERT_TRUE(search::index_job(**state().db.lock(), "j1").has_value());
    exec(std::string("CREATE TRIGGER refuse ") + c.trigger +
         " BEGIN SELECT RAISE(ABORT, 'chunks are read-only'); END;"
         "CREATE TRIGGER refuse_update BEFORE UPDATE ON chunks BEGIN SELECT RAISE(ABORT, 'chunks are "
         "read-only'); "
         "END;");
    test::TempDir logs;
    util::init_logging(logs.path(), false);
    auto answer = rename_speaker(state(), "j1", "speaker_00", "x");
    util::shutdown_logging();
    const bool logged =
        test::read_file(logs / util::LOG_FILE_NAME)
            .find("[search][WARN] cannot reindex j1: chunks are read-only") != std::string::npos;
    if (c.stands) {
      EXPECT_EQ(answer, util::Json(nullptr));
      EXPECT_EQ(labels("j1")[0], "x");
      EXPECT_EQ(chunk_speakers(), std::nullopt);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), "chunks are read-only");
      EXPECT_EQ(stored("j1"), THREE);
      EXPECT_EQ(chunk_speakers(), "speaker_00,speaker_01,speaker_02");
    }
    EXPECT_EQ(logged, c.stands);

    exec("DROP TRIGGER refuse; DROP TRIGGER refuse_update");
    search::backfill_search_index(app, app.app_data_dir() / storage::DB_FILE_NAME);
    EXPECT_EQ(chunk_speakers(), c.stands ? "x,speaker_01,speaker_02" : "speaker_00,speaker_01,speaker_02");
    exec("DELETE FROM jobs");
  }
}

// The entry is the only copy of the earlier text: a failed write must not lose it.
TEST_F(SpeakerEdits, AFailedUndoWriteKeepsTheEntryForAnotherTry) {
  add_job("j1", THREE);
  ASSERT_TRUE(rename_speaker(state(), "j1", "speaker_00", "x").has_value());
  auto exec = [&](const char* sql) { ASSERT_TRUE((*state().db.lock())->exec(sql).has_value()) << sql; };
  exec(
      "CREATE TRIGGER frozen BEFORE UPDATE ON transcripts BEGIN SELECT RAISE(ABORT, 'transcripts are "
      "frozen'); END;");
  EXPECT_EQ(undo_speaker_change(state(), "j1").error(), "transcripts are frozen");
  EXPECT_EQ(undo_entry()->segments_json, THREE);
  exec("DROP TRIGGER frozen");
  EXPECT_EQ(undo_speaker_change(state(), "j1"), util::Json(true));
  EXPECT_EQ(stored("j1"), THREE);
}

TEST_F(SpeakerEdits, PoisonedLocks) {
  add_job("j1", THREE);
  state().transcript_undo.poison_for_test();
  // The change goes ahead without an undo; the undo itself refuses.
  EXPECT_TRUE(rename_speaker(state(), "j1", "speaker_00", "x").has_value());
  EXPECT_EQ(labels("j1")[0], "x");
  EXPECT_EQ(undo_speaker_change(state(), "j1").error(), "poisoned lock: another task failed inside");
  state().db.poison_for_test();
  for (auto answer :
       {rename_speaker(state(), "j1", "a", "b"), merge_speakers(state(), "j1", "a", "b"),
        assign_speaker(state(), "j1", 0, 1, std::nullopt), undo_speaker_change(state(), "j1")}) {
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
  }
}

// Ends the process where it stands, as a kill -9 does.
void killed(std::string_view) {
  ::raise(SIGKILL);
}

// An edit killed once the transcript is written and before its chunks are: at the next start the
// transcript and its chunks still agree, both as they were before the edit.
TEST(SpeakerEditKilled, TheTranscriptAndItsChunksStayTogether) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child works on this test's data folder
  const struct {
    const char* name;
    std::function<void(core::AppState&)> edit;
    const char* speakers;  // the transcript's after the restart
  } edits[] = {
      {"rename",
       [](core::AppState& state) {
         search::set_transcript_stored_hook_for_test(killed);
         (void)rename_speaker(state, "j1", "speaker_00", "Anna");
       },
       "speaker_00,speaker_01,speaker_02"},
      {"undo",
       [](core::AppState& state) {
         (void)rename_speaker(state, "j1", "speaker_00", "Anna");
         search::set_transcript_stored_hook_for_test(killed);
         (void)undo_speaker_change(state, "j1");
       },
       "Anna,speaker_01,speaker_02"},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    test::FakeApp app;
    test::store_indexed_job(app.app_data_dir(), "j1", "en", THREE);
    EXPECT_EXIT(
        {
          app.run_setup();
          edit.edit(app.state());
          ::_exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    app.run_setup();
    EXPECT_EQ(test::query_text(app.state(),
                               "SELECT group_concat(json_extract(value, '$.speaker'), ',') "
                               "FROM transcripts, json_each(segments_json) WHERE job_id = 'j1'"),
              edit.speakers);
    EXPECT_EQ(test::query_text(app.state(),
                               "SELECT group_concat(speaker, ',') "
                               "FROM (SELECT speaker FROM chunks WHERE job_id = 'j1' ORDER BY idx)"),
              edit.speakers);
  }
}

}  // namespace
}  // namespace zaltrin::commands
