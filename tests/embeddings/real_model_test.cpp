// Checks with the real multilingual e5-small model, when ZALTRIN_E5_MODEL_DIR names a folder that holds
// its model.onnx and tokenizer.json; skipped otherwise.
#include <gtest/gtest.h>

#include <cstdlib>

#include "embeddings/engine.h"
#include "embeddings/tokenizer.h"
#include "support/embeddings.h"
#include "support/temp_dir.h"
#include "util/json_reader.h"

namespace zaltrin::embeddings {
namespace {

namespace fs = std::filesystem;

constexpr const char* MODEL_DIR_VARIABLE = "ZALTRIN_E5_MODEL_DIR";

// An unset variable and an empty one both give an empty path, which the tests take as a reason to
// skip.
fs::path real_model_dir() {
  const char* dir = std::getenv(MODEL_DIR_VARIABLE);
  return dir ? fs::path(dir) : fs::path();
}

// Both vectors must have the same length, since only a's size is checked. For vectors of length 1
// the result is their cosine similarity.
float dot(const Embedding& a, const Embedding& b) {
  float sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Checks meaning, not exact numbers: each query must score higher with the passage on its subject
// than with another in the same language.
TEST(RealModel, AQueryIsNearerItsOwnPassage) {
  const fs::path model = real_model_dir();
  if (model.empty()) GTEST_SKIP() << MODEL_DIR_VARIABLE << " does not name a folder with the e5-small model";
  ZALTRIN_SKIP_WITHOUT_ORT();
  test::TempDir dir;
  const fs::path folder = dir / "data" / "embeddings" / "e5-small";
  fs::create_directories(folder);
  // The target is made absolute because a relative link would be resolved from the folder that
  // holds the link. Linking also avoids copying the model.
  fs::create_symlink(fs::absolute(model / "model.onnx"), folder / "model.onnx");
  fs::create_symlink(fs::absolute(model / "tokenizer.json"), folder / "tokenizer.json");

  EmbeddingEngine engine;
  const EmbeddingPlaces places{dir / "data", test::ort_library()};
  const std::vector<std::string> passages = {
      "The quarterly budget meeting moved to Monday morning.",
      "Our engineers fixed the connection problem in the mobile application.",
      "Совещание о бюджете на следующий квартал перенесли на понедельник.",
      "Инженеры исправили ошибку соединения в мобильном приложении.",
  };
  // Stored texts are embedded as passages and the queries below as queries; the model expects a
  // different prefix for each.
  auto stored = engine.embed(places, E5_MODEL_ID, passages, true);
  ASSERT_TRUE(stored) << stored.error();
  auto queries =
      engine.embed(places, E5_MODEL_ID,
                   std::vector<std::string>{"when is the budget meeting", "ошибка в приложении"}, false);
  ASSERT_TRUE(queries) << queries.error();
  // A vector's product with itself is its squared length, so a value near 1 shows that the engine
  // normalises its output.
  for (const Embedding& vector : *stored) EXPECT_NEAR(dot(vector, vector), 1.0f, 1e-4);
  EXPECT_GT(dot((*queries)[0], (*stored)[0]), dot((*queries)[0], (*stored)[1]));
  // The second query is about an error in the app: passage 3 tells of such a fix, while passage 2
  // is about the budget meeting.
  EXPECT_GT(dot((*queries)[1], (*stored)[3]), dot((*queries)[1], (*stored)[2]));
}

// Needs only the tokenizer, so it runs without the ONNX Runtime library.
TEST(RealModel, GivesTheReferenceIds) {
  const fs::path model = real_model_dir();
  if (model.empty()) GTEST_SKIP() << MODEL_DIR_VARIABLE << " does not name a folder with the e5-small model";
  auto golden = util::parse_json_strict(test::read_file(test::embeddings_fixture("golden_ids.json")));
  ASSERT_TRUE(golden);
  // The reference ids are optional in the fixture, so their absence skips the test and does not
  // fail it.
  if (!golden->contains("e5_small")) {
    GTEST_SKIP() << "golden_ids.json holds no ids of the real tokenizer: run golden_ids.mjs with "
                 << MODEL_DIR_VARIABLE << " set";
  }
  auto tokenizer = Tokenizer::load(model / "tokenizer.json");
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  // The pad id is 1, the same value pad_token_id() falls back to when a tokenizer has no such
  // token.
  EXPECT_EQ(tokenizer->token_to_id("<pad>"), 1u);
  for (const util::Json& sample : (*golden)["e5_small"]["cases"]) {
    const std::string text = sample["text"].get<std::string>();
    EXPECT_EQ(tokenizer->encode(text).value(), sample["ids"].get<std::vector<uint32_t>>()) << text;
  }
}

}  // namespace
}  // namespace zaltrin::embeddings
