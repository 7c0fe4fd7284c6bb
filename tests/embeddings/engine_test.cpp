/*
 * Exercises the embedding engine with a tiny ONNX model whose output can be computed in the test,
 * so the vectors are checked by value. A call checks the model id first, then the runtime library,
 * then the model files, and reports failure as a text. What the engine has loaded stays with it,
 * including a failed library load, so tests that need a fresh load use another engine object.
 * Without an ONNX Runtime library the fixture's tests are skipped.
 */
#include "embeddings/engine.h"

#include <gtest/gtest.h>

#include "embeddings/tokenizer.h"
#include "support/embeddings.h"
#include "support/temp_dir.h"

namespace zaltrin::embeddings {
namespace {

namespace fs = std::filesystem;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ZALTRIN_SKIP_WITHOUT_ORT(); }
  // Built anew on each call, so a test can change one path in its copy and leave the others valid.
  EmbeddingPlaces places() const { return {dir_.path() / "data", test::ort_library()}; }
  // Repeats the layout the engine derives from data_dir and the model id; files written elsewhere
  // would count as missing.
  fs::path model_dir() const { return dir_.path() / "data" / "embeddings" / "e5-small"; }

  // The flag chooses the prefix put before each text: "passage: " for stored text, "query: " for a
  // search.
  std::expected<std::vector<Embedding>, std::string> embed(const std::vector<std::string>& texts,
                                                           bool passage = true) {
    return engine_.embed(places(), E5_MODEL_ID, texts, passage);
  }

  test::TempDir dir_;
  // Belongs to one test, so a model loaded in one test does not answer in the next.
  EmbeddingEngine engine_;
};

// The size is asserted first, because a shorter vector would be read past its end in the loop. The
// first dimension that is off ends the check.
void expect_near(const Embedding& actual, const std::vector<float>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t d = 0; d < expected.size(); ++d) {
    ASSERT_NEAR(actual[d], expected[d], 1e-5) << what << " dimension " << d;
  }
}

TEST_F(EngineTest, RefusesUnknownModelsBeforeLookingForFiles) {
  // Neither case nor a trailing space is forgiven. No files exist yet, so this error also shows
  // that the id is checked first.
  for (std::string_view id : {"E5-small", "", "bge-m3", "e5-small "}) {
    auto result = engine_.embed(places(), id, std::vector<std::string>{"text"}, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "unknown model");
  }
}

TEST_F(EngineTest, ReportsMissingFilesLibraryFirst) {
  EmbeddingPlaces no_library = places();
  no_library.ort_library = dir_.path() / "ort" / "libonnxruntime.so.1";
  // Library and model are both missing here, and the library is the one reported.
  EXPECT_EQ(engine_.embed(no_library, E5_MODEL_ID, std::vector<std::string>{"a"}, true).error(),
            "ort_missing");
  EXPECT_EQ(embed({"a"}).error(), "model_missing");
  test::make_tiny_model(model_dir() / "model.onnx");
  EXPECT_EQ(embed({"a"}).error(), "model_missing");  // the tokenizer is missing too
  EXPECT_FALSE(embeddings_installed(places().data_dir, E5_MODEL_ID));

  EmbeddingPlaces no_data = places();
  no_data.data_dir.clear();
  EXPECT_EQ(engine_.embed(no_data, E5_MODEL_ID, std::vector<std::string>{"a"}, true).error(),
            "no application data folder");
}

TEST_F(EngineTest, ADamagedLibraryGivesTheSameErrorUntilRestart) {
  // The model files are complete, so the library is the only thing that can fail.
  test::install_tiny_embeddings(places().data_dir);
  EmbeddingPlaces damaged = places();
  damaged.ort_library = dir_.path() / "ort" / "libonnxruntime.so.1";
  test::write_file(damaged.ort_library, "damaged");
  auto first = engine_.embed(damaged, E5_MODEL_ID, std::vector<std::string>{"a"}, true);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("cannot load ONNX Runtime"), std::string::npos) << first.error();
  // A good library now lies at the same path, yet the next call repeats the first error: the
  // engine keeps the result of the load and does not try again.
  fs::copy_file(test::ort_library(), damaged.ort_library, fs::copy_options::overwrite_existing);
  auto later = engine_.embed(damaged, E5_MODEL_ID, std::vector<std::string>{"a"}, true);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), first.error());
}

// Nine texts run as batches of 8 and 1; every vector is the tiny encoder's mean of the text's rows.
TEST_F(EngineTest, EmbedsEveryTextInOrder) {
  test::install_tiny_embeddings(places().data_dir);
  EXPECT_TRUE(embeddings_installed(places().data_dir, E5_MODEL_ID));
  // The empty text is no special case: with its prefix it still has tokens. The others mix
  // scripts, blanks, unknown characters and texts that look like special tokens.
  const std::vector<std::string> texts = {"",
                                          "The quarterly budget meeting moved to Monday morning.",
                                          "Бюджет на следующий квартал",
                                          "a",
                                          "Mixed текст with English и русский words, 15:30; № 5 ½.",
                                          "unknown 漢字 and emoji 😀",
                                          "  blanks   inside  ",
                                          "<mask> and <s> tokens",
                                          "the ninth text, alone"};
  const Tokenizer tokenizer = Tokenizer::load(test::embeddings_fixture("spm_tokenizer.json")).value();
  for (bool passage : {true, false}) {
    auto vectors = embed(texts, passage);
    ASSERT_TRUE(vectors) << vectors.error();
    ASSERT_EQ(vectors->size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      // The engine adds the prefix itself, so the expected vector must be computed from the
      // prefixed text.
      const std::string input = std::string(passage ? "passage: " : "query: ") + texts[i];
      expect_near((*vectors)[i], test::tiny_expected_vector(tokenizer.encode(input).value()), input);
    }
  }
}

// With no tokens the mean would be a division of zero by zero. The engine answers with 384 zeros
// instead.
TEST_F(EngineTest, AnEncodingWithoutIdsGivesTheZeroVector) {
  test::install_tiny_embeddings(places().data_dir, "empty_tokenizer.json");
  auto vectors = embed({"text", ""});
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), 2u);
  for (const Embedding& vector : *vectors) EXPECT_EQ(vector, Embedding(EMBEDDING_DIMS, 0.0f));
}

TEST(PadTokenId, IsThePadTokenOrOne) {
  EXPECT_EQ(pad_token_id(Tokenizer::load(test::embeddings_fixture("spm_tokenizer.json")).value()), 1);
  auto plain = Tokenizer::load(test::embeddings_fixture("plain_tokenizer.json")).value();
  // Makes sure the fixture really lacks the token, so the 1 below comes from the fallback and not
  // from a lookup.
  ASSERT_FALSE(plain.token_to_id("<pad>"));
  EXPECT_EQ(pad_token_id(plain), 1);
}

// The installed check looks at the disk, while embed() uses the model in memory, so the two may
// disagree once files are deleted.
TEST_F(EngineTest, KeepsTheLoadedModelWhenItsFilesGo) {
  test::install_tiny_embeddings(places().data_dir);
  auto before = embed({"text"});
  ASSERT_TRUE(before) << before.error();
  fs::remove_all(model_dir());
  EXPECT_FALSE(embeddings_installed(places().data_dir, E5_MODEL_ID));
  auto after = embed({"text"});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, *before);
}

TEST_F(EngineTest, BrokenFilesAreErrorTexts) {
  test::make_tiny_model(model_dir() / "model.onnx");
  test::write_file(model_dir() / "tokenizer.json", "{\"model\": 5}");
  auto bad_tokenizer = embed({"a"});
  ASSERT_FALSE(bad_tokenizer);
  EXPECT_NE(bad_tokenizer.error().find("tokenizer.json"), std::string::npos) << bad_tokenizer.error();

  // The same engine now gets past the tokenizer, so a failed model load, unlike a failed library
  // load, is tried again.
  test::install_tiny_embeddings(places().data_dir);
  test::write_file(model_dir() / "model.onnx", "not a model");
  auto bad_model = embed({"a"});
  ASSERT_FALSE(bad_model);
  EXPECT_FALSE(bad_model.error().empty());
}

// A model whose last_hidden_state is smaller than batch x length x 384 ends the call with an error;
// nothing is read past the tensor. A model without that output is an error too.
TEST_F(EngineTest, AModelWithTooSmallAnOutputIsAnError) {
  test::install_tiny_embeddings(places().data_dir);
  // For two texts padded to length n the engine needs 2 x n x 384 values, but this model gives
  // only 2 x n x 4.
  test::make_tiny_model(model_dir() / "model.onnx", {.dims = 4});
  auto small = embed({"a", "bb"});
  ASSERT_FALSE(small);
  // rfind with position 0 matches only at the start, so this is a prefix test; the sizes that
  // follow are left open.
  EXPECT_EQ(small.error().rfind("bad_output: last_hidden_state holds ", 0), 0u) << small.error();

  // A second engine is needed because engine_ may still hold the model loaded above and would not
  // read the new file.
  EmbeddingEngine other;
  test::make_tiny_model(model_dir() / "model.onnx", {.output = "hidden"});
  auto unnamed = other.embed(places(), E5_MODEL_ID, std::vector<std::string>{"a"}, true);
  ASSERT_FALSE(unnamed);
  EXPECT_NE(unnamed.error().find("last_hidden_state"), std::string::npos) << unnamed.error();
}

// No model is installed either, so the poison text takes precedence over "model_missing".
TEST_F(EngineTest, APoisonedCacheAnswersWithThePoisonText) {
  engine_.poison_for_test();
  EXPECT_EQ(embed({"a"}).error(), "poisoned lock: another task failed inside");
}

TEST(EmbeddingModelId, IsE5SmallWhateverIsStored) {
  test::TempDir dir;
  auto db = storage::open_db(dir / "zlt.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(embedding_model_id(*db), "e5-small");
  for (const char* stored : {"bge-m3", "e5-small", "E5-SMALL", ""}) {
    // The first round inserts the row and later rounds overwrite it, so there is one stored value
    // at a time.
    ASSERT_TRUE(
        db->execute("INSERT INTO settings (key, value) VALUES ('embedding_model', ?1)\n"
                    "         ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    stored));
    EXPECT_EQ(embedding_model_id(*db), "e5-small") << stored;
  }
  // Even a failing query falls back to the fixed id and not to an error.
  ASSERT_TRUE(db->exec("DROP TABLE settings"));
  EXPECT_EQ(embedding_model_id(*db), "e5-small");
}

}  // namespace
}  // namespace zaltrin::embeddings
