/*
 * Writes a finished job and its transcript straight into the database, starts a headless session
 * on it and waits until the search index reports completion. The same session then answers archive
 * searches, a search within the job and the facets, all from that one transcript. The wait has to
 * come before the queries, since indexing runs after the start.
 */
#include <gtest/gtest.h>

#include "storage/db/database.h"
#include "storage/transcripts/segment.h"
#include "support/headless_session.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

// Every field is present, with null for no restriction; showAll has to be a boolean, as the
// refused call below shows.
const util::Json kNoFilter = {{"from", nullptr},      {"to", nullptr},       {"speaker", nullptr},
                              {"folder", nullptr},    {"language", nullptr}, {"status", nullptr},
                              {"noteColor", nullptr}, {"showAll", false}};

TEST(SearchHeadless, TranscriptsStoredBeforeStartAreIndexedThenFound) {
  TempDir home;
  const auto data = home.path() / "data" / "ru.zaltrin.desktop";
  std::filesystem::create_directories(data);
  {
    // The block ends the handle's life before the session opens the same database.
    auto db = storage::open_db(data / storage::DB_FILE_NAME);
    ASSERT_TRUE(db.has_value());
    // The hit's title, "Budget review", is this path's file name without its extension, and its
    // parent becomes the folder facet. The recording itself is never created.
    ASSERT_TRUE(
        db->exec("INSERT INTO jobs (id, source_path, size_bytes, status, created_at) VALUES "
                 "('j1', '/home/u/rec/Budget review.wav', 1, 'done', 1)"));
    // Each query word occurs in one segment only, so the start time and speaker of a hit tell
    // which segment was found.
    const std::string segments =
        storage::segments_to_text({{0, 4000, "We discussed the quarterly budget.", "speaker_00"},
                                   {9000, 12000, "Meetings are planned for Monday.", "speaker_01"}});
    ASSERT_TRUE(db->execute(
        "INSERT INTO transcripts (job_id, language, segments_json, created_at) VALUES ('j1', 'en', ?1, 1)",
        segments));
  }

  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_event("search:index", 2));
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(session.events("search:index").back().dump(), R"({"indexed":1,"total":1,"indexing":false})");

  EXPECT_EQ(session.call("search_status")["ok"].dump(), R"({"indexed":1,"total":1,"indexing":false})");

  // The lower-case singular has to find "Meetings" in the second segment, hence 9000 and
  // speaker_01 below.
  const auto found = session.call("search_archive", {{"query", "meeting"}, {"filter", kNoFilter}})["ok"];
  EXPECT_EQ(found["total"], 1);
  ASSERT_EQ(found["hits"].size(), 1u);
  EXPECT_EQ(found["hits"][0]["jobId"], "j1");
  EXPECT_EQ(found["hits"][0]["jobTitle"], "Budget review");
  EXPECT_EQ(found["hits"][0]["startMs"], 9000);
  EXPECT_EQ(found["hits"][0]["speaker"], "speaker_01");
  EXPECT_EQ(found["hits"][0]["snippet"], "Meetings are planned for Monday.");

  // A query of punctuation alone is an empty result, not an error, and still carries the index
  // counts.
  const auto none = session.call("search_archive", {{"query", "?!"}, {"filter", kNoFilter}})["ok"];
  EXPECT_EQ(none.dump(), R"({"total":0,"hits":[],"indexed":1,"totalJobs":1,"indexing":false})");

  EXPECT_EQ(session.call("search_archive", {{"query", "x"}, {"filter", {{"showAll", nullptr}}}})["err"],
            "invalid args `filter` for command `search_archive`: invalid type: null, expected a boolean");

  // The words come back in lower case, whatever the case of the query.
  EXPECT_EQ(session.call("search_in_job", {{"id", "j1"}, {"query", "Budget"}})["ok"].dump(),
            R"([{"startMs":0,"endMs":4000,"words":["budget"]}])");
  // An unknown job gives an empty list instead of an error.
  EXPECT_EQ(session.call("search_in_job", {{"id", "nope"}, {"query", "Budget"}})["ok"].dump(), "[]");

  // The folder is listed with backslashes although the job's path was stored with slashes.
  EXPECT_EQ(session.call("search_facets")["ok"].dump(),
            R"({"speakers":["speaker_00","speaker_01"],"folders":["\\home\\u\\rec"],"languages":["en"],)"
            R"("noteColors":[]})");

  // The facets' folder round-trips through the folder filter.
  util::Json in_folder = kNoFilter;
  in_folder["folder"] = "\\home\\u\\rec";
  EXPECT_EQ(session.call("search_archive", {{"query", "budget"}, {"filter", in_folder}})["ok"]["total"], 1);
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
