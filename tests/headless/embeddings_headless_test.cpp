// The embeddings loop that the setup hook starts, driven through zaltrin-headless with the tiny encoder.
#include <gtest/gtest.h>

#include <thread>

#include "embeddings/vector_indexer.h"
#include "storage/db/database.h"
#include "support/embeddings.h"
#include "support/eventually.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;

class EmbeddingsHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    ZALTRIN_SKIP_WITHOUT_ORT();
    fs::create_directories(data_dir());
    auto db = storage::open_db(data_dir() / "zlt.db");
    ASSERT_TRUE(db);
    // Two transcripts: the start-up search back-fill cuts them into chunks, the loop embeds those.
    const std::vector<std::pair<std::string, std::string>> jobs = {
        {"job-1", R"([{"startMs":0,"endMs":1000,"text":"Hello. World.","speaker":null}])"},
        {"job-2", R"([{"startMs":0,"endMs":1000,"text":"Бюджет обсуждали.","speaker":"speaker_00"},)"
                  R"({"startMs":1000,"endMs":2000,"text":"Second speaker here.","speaker":"speaker_01"}])"}};
    for (const auto& [id, segments] : jobs) {
      insert_job(*db, {.id = id, .status = "done"});
      ASSERT_TRUE(
          db->execute("INSERT INTO transcripts (job_id, language, segments_json, created_at)"
                      " VALUES (?1, 'en', ?2, 1)",
                      id, segments));
    }
    // The model files of the older layout, which the setup hook moves into embeddings/e5-small/.
    install_tiny_embeddings(data_dir() / "old");
    fs::rename(data_dir() / "old" / "embeddings" / "e5-small", data_dir() / "embeddings");
  }

  fs::path data_dir() const { return home_.path() / "data" / "ru.zaltrin.desktop"; }

  int64_t count(const std::string& sql) {
    auto db = storage::open_db(data_dir() / "zlt.db");
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt && stmt->step().value_or(false)) << sql;
    return stmt ? stmt->get_int64(0) : -1;
  }

  TempDir home_;
};

TEST_F(EmbeddingsHeadless, TheLoopStoresOneRowPerWindowAndAnnouncesEachJob) {
  HeadlessSession session(home_.path(), {}, {"--embeddings-interval-ms", "100"});
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_event("embeddings:changed", 2));
  std::this_thread::sleep_for(QUIET);  // a few more ticks (100 ms each) with nothing to do
  EXPECT_EQ(session.events("embeddings:changed").size(), 2u);
  EXPECT_TRUE(session.events("embeddings:changed")[0]["payload"].is_null());
  EXPECT_EQ(session.close(), 0);

  EXPECT_TRUE(fs::exists(data_dir() / "embeddings" / "e5-small" / "model.onnx"));
  EXPECT_FALSE(fs::exists(data_dir() / "embeddings" / "model.onnx"));
  // "Hello.  World. " is one window; job-2 has one chunk per speaker, one window each.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_vectors WHERE job_id = 'job-1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_vectors WHERE job_id = 'job-2'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_vectors WHERE model = 'e5-small' AND dims = 384"
                  " AND length(vector) = 1536"),
            3);
}

TEST_F(EmbeddingsHeadless, AStoredSemanticIndexOfZeroStoresNothing) {
  {
    auto db = storage::open_db(data_dir() / "zlt.db");
    ASSERT_TRUE(db->execute("INSERT INTO settings (key, value) VALUES ('semantic_index', '0')"));
  }
  HeadlessSession session(home_.path(), {}, {"--embeddings-interval-ms", "100"});
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_event("search:index", 1));
  std::this_thread::sleep_for(QUIET);  // a few ticks (100 ms each)
  EXPECT_EQ(session.events("embeddings:changed").size(), 0u);
  EXPECT_EQ(session.close(), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_vectors"), 0);
}

}  // namespace
}  // namespace zaltrin::test
