/*
 * Tests the two semantic searches, over the whole archive and inside one job, from command to JSON
 * answer. The fixture installs a tiny encoder that gives every text the same vector, so the
 * query's wording has no influence and each stored chunk's score is chosen by the test. The tests
 * add chunks with known scores, search, and check which ones remain and how they are reported.
 * Model files must be on disk for each search, even when the engine has the model loaded.
 */
#include "embeddings/semantic_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include "support/embeddings.h"
#include "support/fake_app.h"
#include "support/jobs.h"

namespace zaltrin::embeddings {
namespace {

namespace fs = std::filesystem;
using util::Json;

// The commands with the tiny encoder whose every text embeds to (1, 0, ..., 0): a stored window
// (s, 0.5, ..., 0.5) scores exactly s against any query.
class SemanticCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ZALTRIN_SKIP_WITHOUT_ORT();
    app.run_setup();
    fs::create_directories(app.resource_dir());
    // The application looks for the library under its resource folder, so the folder of the test
    // library is linked there.
    fs::create_directory_symlink(test::ort_library().parent_path(), app.resource_dir() / "ort");
    test::install_tiny_embeddings(app.app_data_dir(), "spm_tokenizer.json", {.one_direction = true});
    test::insert_job(app.state(), {.id = "j", .status = "done", .source_path = "/rec/talk.wav"});
    test::insert_transcript(app.state(), "j", "[]");
  }

  // The index also sets the times and the text: chunk 3 runs from 30 to 35 ms and reads "chunk 3".
  void add_chunk(int64_t idx, float score) {
    auto db = app.state().db.lock();
    ASSERT_TRUE(
        (*db)->execute("INSERT INTO chunks (id, job_id, idx, start_ms, end_ms, text, text_stem)"
                       " VALUES (?1, 'j', ?2, ?3, ?4, ?5, '')",
                       fmt::format("j:{}", idx), idx, idx * 10, idx * 10 + 5, fmt::format("chunk {}", idx)));
    std::vector<float> values(384, 0.5f);
    // The query vector is 1 here and 0 elsewhere, so the product keeps this value alone; the 0.5
    // entries would show up if another dimension were counted.
    values[0] = score;
    std::vector<uint8_t> blob(values.size() * 4);
    // Vectors are stored as raw 4-byte floats, so 384 values give a blob of 1536 bytes.
    std::memcpy(blob.data(), values.data(), blob.size());
    auto stmt = (*db)->prepare(
        "INSERT INTO chunk_vectors (job_id, chunk_idx, window_idx, model, dims, vector)"
        " VALUES ('j', ?1, 0, 'e5-small', 384, ?2)");
    ASSERT_TRUE(stmt);
    stmt->bind(1, idx);
    stmt->bind_blob(2, blob);
    ASSERT_TRUE(stmt->run());
  }

  Json search() {
    auto answer = search_semantic(app, "hello world", {});
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(Json());
  }

  test::FakeApp app;
};

TEST_F(SemanticCommands, TheArchiveSearchCutsAtTheFloorAndTheBand) {
  // Both scores lie below the floor. Without it the better one would be returned simply for being
  // the best.
  add_chunk(0, 0.8299f);
  add_chunk(1, 0.82f);
  Json answer = search();
  EXPECT_EQ(answer["total"], 0);
  EXPECT_EQ(answer["hits"], Json::array());

  // With 0.90 as the best score, 0.895 is 0.005 behind and stays, while 0.885 is 0.015 behind and
  // falls outside the band, although it is above the floor.
  add_chunk(2, 0.90f);
  add_chunk(3, 0.895f);
  add_chunk(4, 0.885f);
  answer = search();
  EXPECT_EQ(answer["total"], 2);
  ASSERT_EQ(answer["hits"].size(), 2u);
  EXPECT_EQ(answer["hits"][0]["jobTitle"], "talk");
  // The score is a float widened to double, so it must be compared with the widened 0.90f and not
  // with 0.90.
  EXPECT_EQ(answer["hits"][0]["score"], static_cast<double>(0.90f));
  EXPECT_EQ(answer["hits"][1]["startMs"], 30);
}

TEST_F(SemanticCommands, TheInJobSearchAnswersItsItems) {
  add_chunk(0, 0.86f);
  add_chunk(1, 0.5f);
  auto answer = search_in_job_semantic(app, "j", "budget");
  ASSERT_TRUE(answer) << answer.error();
  // Here the score is written as 0.86, without the extra digits a widened float would show. The
  // chunk at 0.5 is cut.
  EXPECT_EQ(answer->dump(), R"([{"startMs":0,"endMs":5,"text":"chunk 0","score":0.86}])");
  // A job that does not exist gives an empty list, not an error.
  EXPECT_EQ(search_in_job_semantic(app, "other", "budget")->dump(), "[]");
}

TEST_F(SemanticCommands, MissingModelFilesFailBothSearchesEvenWithTheModelLoaded) {
  add_chunk(0, 0.9f);
  EXPECT_EQ(search()["total"], 1);  // the engine has the model loaded now
  // Removing one of the two files is enough. The engine alone could still answer from memory, so
  // the error comes from a check in the commands.
  fs::remove(app.app_data_dir() / "embeddings" / "e5-small" / "tokenizer.json");
  auto archive = search_semantic(app, "hello", {});
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), "model_missing");
  auto in_job = search_in_job_semantic(app, "j", "hello");
  ASSERT_FALSE(in_job);
  EXPECT_EQ(in_job.error(), "model_missing");
}

TEST_F(SemanticCommands, APoisonedConnectionIsReported) {
  // Marks the connection's lock as failed. The search must return that as its error text and not
  // throw.
  app.state().db.poison_for_test();
  auto answer = search_semantic(app, "hello", {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace zaltrin::embeddings
