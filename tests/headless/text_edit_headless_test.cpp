// Corrections of the recognised text through zaltrin-headless: a word replaced is found by the word search
// (in the job and across the archive) and by the meaning search once the vector indexer has embedded the
// job again, it is in every export, and after the undo all of them show the old word again; a stale edit
// changes nothing; a replace in a large transcript killed while it stores leaves the transcript and the
// search both as before or both as after.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "storage/db/database.h"
#include "storage/transcripts/segment.h"
#include "support/embeddings.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/sql.h"
#include "support/temp_dir.h"
#include "support/zip_packs.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;
using util::Json;

const std::vector<storage::Segment> MEETING = {
    {0, 900, "Бюджет утвердил Иван.", "speaker_00"},
    {1000, 1900, "Обсудили сроки проекта.", "speaker_01"},
    {5000, 5900, "Иван позвонит в пятницу.", "speaker_00"},
};

fs::path data_dir(const TempDir& home) {
  return home.path() / "data" / "ru.zaltrin.desktop";
}

// A finished job "j1" with the transcript, stored before the driver starts (its start indexes it).
void store_job(const TempDir& home, const std::vector<storage::Segment>& segments) {
  fs::create_directories(data_dir(home));
  auto db = storage::open_db(data_dir(home) / "zlt.db");
  ASSERT_TRUE(db.has_value());
  insert_job(*db, {.id = "j1", .status = "done", .source_path = "/rec/Совещание.wav"});
  ASSERT_TRUE(db->execute("INSERT INTO transcripts (job_id, language, segments_json, created_at)"
                          " VALUES ('j1', 'ru', ?1, 1)",
                          storage::segments_to_text(segments))
                  .has_value());
}

class TextEditHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    ZALTRIN_SKIP_WITHOUT_ORT();
    store_job(home, MEETING);
    // Every text embeds to one direction: the meaning search answers every passage of the job, so its
    // texts show what the index holds.
    install_tiny_embeddings(data_dir(home), "spm_tokenizer.json", {.one_direction = true});
    session.emplace(home.path(), std::vector<std::string>{},
                    std::vector<std::string>{"--embeddings-interval-ms", "100"});
    ASSERT_TRUE(session->ready());
    ASSERT_TRUE(session->wait_event("embeddings:changed", ++embedded));
  }

  Json ok(const std::string& cmd, Json args) {
    args["id"] = "j1";
    auto answer = session->call(cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    return answer["ok"];
  }
  // The texts the word search in the job, the archive search and the meaning search find for a word.
  std::vector<std::string> found(const std::string& word) {
    std::vector<std::string> where;
    if (!ok("search_in_job", {{"query", word}}).empty()) where.push_back("job");
    if (session->call("search_archive", {{"query", word}, {"filter", Json::object()}})["ok"]["total"] != 0)
      where.push_back("archive");
    for (const auto& passage : ok("search_in_job_semantic", {{"query", "meeting"}})) {
      if (passage["text"].get<std::string>().find(word) != std::string::npos) {
        where.push_back("meaning");
        break;
      }
    }
    return where;
  }
  // The formats whose export holds the word.
  std::vector<std::string> exported_with(const std::string& word) {
    std::vector<std::string> formats;
    for (const char* format : {"txt", "md", "json", "docx"}) {
      const std::string path = ok("export_job", {{"format", format}, {"lang", "ru"}});
      std::string text = read_file(path);
      if (std::string_view(format) == "docx") {
        for (const auto& [name, part] : read_zip(text)) {
          if (name == "word/document.xml") text = part;
        }
      } else if (std::string_view(format) == "json") {
        text = Json::parse(text).dump(-1, ' ', false);  // a JSON reader takes it
      }
      if (text.find(word) != std::string::npos) formats.push_back(format);
    }
    return formats;
  }
  // Waits until the indexer has embedded the job again after a change.
  void embedded_again() { ASSERT_TRUE(session->wait_event("embeddings:changed", ++embedded)); }

  TempDir home;
  std::optional<HeadlessSession> session;
  size_t embedded = 0;
};

using Where = std::vector<std::string>;
const Where EVERYWHERE = {"job", "archive", "meaning"};
const Where ALL_FORMATS = {"txt", "md", "json", "docx"};

TEST_F(TextEditHeadless, AReplacedWordIsSearchedAndExportedAndTheUndoTakesItBack) {
  EXPECT_EQ(found("Иван"), EVERYWHERE);
  EXPECT_EQ(found("Пётр"), Where{});

  EXPECT_EQ(ok("replace_in_transcript",
               {{"find", "иван"}, {"replace", "Пётр"}, {"matchCase", false}, {"wholeWords", true}}),
            2);
  EXPECT_TRUE(session->call("list_jobs")["ok"]["jobs"][0]["editedAt"].is_number());
  embedded_again();
  EXPECT_EQ(found("Пётр"), EVERYWHERE);
  EXPECT_EQ(found("Иван"), Where{});
  EXPECT_EQ(exported_with("Пётр"), ALL_FORMATS);
  EXPECT_EQ(exported_with("Иван"), Where{});

  EXPECT_EQ(ok("undo_speaker_change", Json::object()), true);
  EXPECT_TRUE(session->call("list_jobs")["ok"]["jobs"][0]["editedAt"].is_null());
  embedded_again();
  EXPECT_EQ(found("Иван"), EVERYWHERE);
  EXPECT_EQ(found("Пётр"), Where{});
  EXPECT_EQ(exported_with("Иван"), ALL_FORMATS);
  EXPECT_EQ(ok("job_detail", Json::object())["segments"], storage::segments_to_json(MEETING));
  EXPECT_EQ(session->close(), 0);
}

TEST_F(TextEditHeadless, EditsChangeTheirSegmentsAndAStaleEditNothing) {
  const Json edit = {{"index", 1}, {"from", "Обсудили сроки проекта."}, {"to", " Обсудили сроки сдачи. "}};
  EXPECT_EQ(ok("edit_segments", {{"edits", Json::array({edit})}}), nullptr);
  const Json segments = ok("job_detail", Json::object())["segments"];
  EXPECT_EQ(segments[1]["text"], "Обсудили сроки сдачи.");
  EXPECT_EQ(segments[1]["startMs"], 1000);
  EXPECT_EQ(segments[1]["speaker"], "speaker_01");
  EXPECT_EQ(ok("search_in_job", {{"query", "сдачи"}}).size(), 1u);

  // The window read the text before that edit: the whole call is refused.
  const Json stale = {{"index", 0}, {"from", "Бюджет утвердил Иван."}, {"to", "Бюджет утвердили."}};
  EXPECT_EQ(session->call("edit_segments", {{"id", "j1"}, {"edits", Json::array({stale, edit})}})["err"],
            "The transcript changed; open it again");
  EXPECT_EQ(ok("job_detail", Json::object())["segments"], segments);
  EXPECT_EQ(session->call("edit_segments", {{"id", "nope"}, {"edits", Json::array()}})["err"],
            "job not found");
  EXPECT_EQ(session->close(), 0);
}

// The transcript's text and the search's, read from the database file as the next start finds it.
struct Stored {
  bool text_new;
  int64_t old_chunks;
  int64_t new_chunks;
};

Stored stored_after(const TempDir& home) {
  auto db = storage::open_db(data_dir(home) / "zlt.db");
  EXPECT_TRUE(db.has_value());
  const auto text = query_text(*db, "SELECT segments_json FROM transcripts WHERE job_id = 'j1'");
  return {text && text->find("смета") != std::string::npos,
          query_int(*db, "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'бюджет'").value_or(-1),
          query_int(*db, "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'смета'").value_or(-1)};
}

// The modification time of a file in nanoseconds; 0 while it is missing.
int64_t modified_ns(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The driver killed as soon as the replace begins to write the database's log: at that moment it writes
// the new transcript and its chunks, and the kill lands during that write or just after the commit.
TEST(TextEditKilledHeadless, ALargeReplaceKilledWhileItWritesLeavesBothOldOrBothNew) {
  TempDir home;
  std::vector<storage::Segment> segments;
  for (int i = 0; i < 50'000; ++i)
    segments.push_back({i * 3000, i * 3000 + 2000, fmt::format("Бюджет пункта {} согласован.", i), {}});
  store_job(home, segments);
  {
    HeadlessSession session(home.path());
    ASSERT_TRUE(session.ready());
    // The start's back-fill indexes the transcript; its end is the last search:index event.
    ASSERT_TRUE(session.wait_event("search:index", 2, std::chrono::minutes(2)));
    const fs::path log = data_dir(home) / "zlt.db-wal";
    const int64_t before = modified_ns(log);
    const int id = session.send(
        "replace_in_transcript",
        {{"id", "j1"}, {"find", "бюджет"}, {"replace", "смета"}, {"matchCase", false}, {"wholeWords", true}});
    while (modified_ns(log) == before) {
      const auto answered = session.answer(id, std::chrono::milliseconds(0));
      ASSERT_FALSE(answered.has_value()) << "answered before it wrote: " << answered->dump();
    }
    ASSERT_EQ(::kill(session.pid(), SIGKILL), 0);
  }
  const Stored after = stored_after(home);
  if (after.text_new) {
    EXPECT_EQ(after.old_chunks, 0);
    EXPECT_GT(after.new_chunks, 0);
  } else {
    EXPECT_GT(after.old_chunks, 0);
    EXPECT_EQ(after.new_chunks, 0);
  }
  // Started again, the program answers from the same state.
  HeadlessSession again(home.path());
  ASSERT_TRUE(again.ready());
  const auto search = [&](const char* word) {
    return again.call("search_in_job", {{"id", "j1"}, {"query", word}})["ok"].size();
  };
  EXPECT_GT(search(after.text_new ? "смета" : "бюджет"), 0u);
  EXPECT_EQ(search(after.text_new ? "бюджет" : "смета"), 0u);
  EXPECT_EQ(again.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
