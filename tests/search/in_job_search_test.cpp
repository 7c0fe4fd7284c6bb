/*
 * Checks the word search inside one job's transcript and the value lists offered as search
 * filters. The first tests pass hand-made segments straight to the matcher. The InJobDb tests
 * write job and transcript rows with plain SQL into a new database, then read them back through
 * the search calls, so the stored JSON, the language and the index take part. Transcripts that
 * cannot be read must give an empty result, whereas a statement that cannot be prepared must give
 * an error.
 */
#include "search/in_job_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/index.h"
#include "support/temp_dir.h"

namespace zaltrin::search {
namespace {

using storage::Segment;
using Words = std::vector<std::string>;

std::vector<Segment> one_segment(const std::string& text) {
  return {{100, 200, text, std::nullopt}};
}

// The words of the single hit, or none when the segment does not match.
std::optional<Words> words_found(const std::string& text, std::string_view query,
                                 StemmerCode stemmer = NO_STEMMER) {
  const auto hits = find_word_hits(one_segment(text), query, stemmer);
  // No hit becomes nullopt, so a table row can tell a segment that did not match from a hit with
  // an empty word list.
  if (hits.empty()) return std::nullopt;
  return hits.front().words;
}

TEST(FindWordHits, WholeWordsAsWritten) {
  // Words come back in query order with the spelling of the text: for "The plan and the budget"
  // the result is budget, plan, and the quotes do not ask for a phrase. One missing query word
  // rejects the segment. Repeats are dropped by ASCII case only, so "hello HELLO Hello!" gives one
  // word while both Cyrillic spellings stay. Punctuation attached to a query word, as in
  // "budget,", prevents a match.
  const struct {
    const char* text;
    const char* query;
    StemmerCode stemmer;
    std::optional<Words> words;
  } cases[] = {
      {"hello HELLO Hello!", "Hello", NO_STEMMER, Words{"hello"}},
      {"Привет привет", "привет", NO_STEMMER, Words{"Привет", "привет"}},  // not equal ignoring ASCII case
      {"The budget plan", "budget plan", NO_STEMMER, Words{"budget", "plan"}},
      {"The plan and the budget", "\"budget plan\"", NO_STEMMER, Words{"budget", "plan"}},
      {"The budget only", "budget plan", NO_STEMMER, std::nullopt},
      {"The budget, again", "budget,", NO_STEMMER, std::nullopt},
      {"an e-mail", "e-mail", NO_STEMMER, std::nullopt},
      {"We meet at the meeting", "meetings", STEMMER_ENGLISH, Words{"meet", "meeting"}},
      {"We meet at the Meetings", "meetings", NO_STEMMER, Words{"Meetings"}},
      {"We meet at the meeting", "meetings", NO_STEMMER, std::nullopt},
      {"Бюджеты и бюджет", "бюджета", STEMMER_RUSSIAN, Words{"Бюджеты", "бюджет"}},
      {"a b c", "a ? b", NO_STEMMER, std::nullopt},  // no query word of two characters
      {"x2 X2 mp3", "X2 mp3", STEMMER_ENGLISH, Words{"x2", "mp3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(words_found(c.text, c.query, c.stemmer), c.words) << c.text;
}

TEST(FindWordHits, SegmentsInOrderWithTheirTimes) {
  const std::vector<Segment> segments = {{0, 1000, "budget first", "A"},
                                         {1000, 2000, "nothing", "A"},
                                         {5000, 6000, "Budget later", std::nullopt}};
  // Repeating a query word must not repeat it in the hit, and the segment without it leaves no
  // empty entry behind.
  const auto hits = find_word_hits(segments, "budget budget", NO_STEMMER);
  EXPECT_EQ(hits, (std::vector<WordHit>{{0, 1000, {"budget"}}, {5000, 6000, {"Budget"}}}));
  EXPECT_EQ(
      word_hits_to_json(hits).dump(),
      R"([{"startMs":0,"endMs":1000,"words":["budget"]},{"startMs":5000,"endMs":6000,"words":["Budget"]}])");
}

class InJobDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_db(dir / storage::DB_FILE_NAME);
    // A fatal failure in SetUp keeps the test body from running, so tests can use db without
    // checking it.
    ASSERT_TRUE(opened.has_value());
    db = std::move(*opened);
  }

  void add_job(const std::string& id, const std::string& path, const std::string& status = "done",
               std::optional<std::string> color = std::nullopt) {
    // ASSERT inside a helper returns from the helper only; the calling test carries on after the
    // failure.
    ASSERT_TRUE(
        db.execute("INSERT INTO jobs (id, source_path, size_bytes, status, created_at, note_color) "
                   "VALUES (?1, ?2, 1, ?3, 1, ?4)",
                   id, path, status, color));
  }

  void add_transcript(const std::string& id, const std::string& json, std::optional<std::string> language) {
    // The JSON is stored exactly as given, which lets a test put malformed text in the row.
    ASSERT_TRUE(db.execute(
        "INSERT INTO transcripts (job_id, language, segments_json, created_at) VALUES (?1, ?2, ?3, 1)", id,
        language, json));
  }

  test::TempDir dir;
  // Declared after dir, so it is destroyed before dir.
  storage::Database db;
};

TEST_F(InJobDb, ReadsTheStoredTranscriptWithItsLanguage) {
  add_job("en", "/rec/en.wav");
  add_transcript("en", storage::segments_to_text({{10, 20, "We meet at noon", std::nullopt}}), "en");
  add_job("none", "/rec/none.wav");
  add_transcript("none", storage::segments_to_text({{10, 20, "We meet at noon", std::nullopt}}),
                 std::nullopt);
  add_job("broken", "/rec/broken.wav");
  add_transcript("broken", "[{\"startMs\":1}", "en");
  add_job("bare", "/rec/bare.wav");

  auto found = word_hits_in_job(db, "en", "meetings");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (std::vector<WordHit>{{10, 20, {"meet"}}}));
  // The fallback holds one default hit, so a failed lookup cannot pass for the expected empty
  // list.
  EXPECT_EQ(word_hits_in_job(db, "none", "meetings").value_or(std::vector<WordHit>{{}}),
            std::vector<WordHit>{});
  for (const char* id : {"broken", "bare", "missing"}) {
    auto empty = word_hits_in_job(db, id, "meet");
    ASSERT_TRUE(empty.has_value()) << id;
    EXPECT_TRUE(empty->empty()) << id;
  }
}

TEST_F(InJobDb, FacetsListDistinctValuesInByteOrder) {
  // Job d is queued, so its folder is left out below, yet its note color still counts. Job b has
  // an empty color and an empty language, and both are dropped.
  add_job("a", "C:/Rec/a.wav", "done", "red");
  add_job("b", "/mnt/Rec/b.wav", "failed", "");
  add_job("c", "/home/u/rec/c.wav", "canceled", "blue");
  add_job("d", "D:\\Queued\\d.wav", "queued", "green");
  add_job("e", "bare.wav", "done");
  add_job("f", "/f.wav", "done");
  add_transcript("a",
                 storage::segments_to_text({{0, 1, "x", "Anna"},
                                            {5000, 5001, "y", ""},
                                            {9000, 9001, "z", std::nullopt},
                                            {9002, 9003, "w", "Anna"},
                                            {20000, 20001, "v", "Boris"}}),
                 "ru");
  add_transcript("b", "[]", "");
  add_transcript("c", "[]", "en");
  add_transcript("d", "[]", std::nullopt);
  ASSERT_TRUE(index_job(db, "a").has_value());

  auto facets = load_search_facets(db);
  ASSERT_TRUE(facets.has_value());
  EXPECT_EQ(facets->speakers, (Words{"Anna", "Boris"}));
  // Slashes become backslashes and letter case is kept. Byte order puts "C" (0x43) before the
  // backslash (0x5C). "/f.wav" yields the root, while "bare.wav" has no folder and adds nothing.
  EXPECT_EQ(facets->folders, (Words{"C:\\Rec", "\\", "\\home\\u\\rec", "\\mnt\\Rec"}));
  EXPECT_EQ(facets->languages, (Words{"en", "ru"}));
  EXPECT_EQ(facets->note_colors, (Words{"blue", "green", "red"}));
  EXPECT_EQ(search_facets_to_json(*facets).dump(),
            R"({"speakers":["Anna","Boris"],"folders":["C:\\Rec","\\","\\home\\u\\rec","\\mnt\\Rec"],)"
            R"("languages":["en","ru"],"noteColors":["blue","green","red"]})");
}

TEST_F(InJobDb, DistinctStringsSkipsNullsAndFailsOnlyToPrepare) {
  auto values =
      distinct_strings(db, "SELECT 'b' UNION ALL SELECT NULL UNION ALL SELECT 1 UNION ALL SELECT 'a'");
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, (Words{"b", "a"}));
  auto failed = distinct_strings(db, "SELECT x FROM nowhere");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "no such table: nowhere");
}

}  // namespace
}  // namespace zaltrin::search
