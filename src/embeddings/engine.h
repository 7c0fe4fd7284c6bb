#pragma once
// The text embedding engine: the multilingual e5-small model run in-process through ONNX Runtime,
// turning texts into 384-dimensional unit vectors. It also owns the model's identity and file layout:
// <data>/embeddings/<model id>/model.onnx and tokenizer.json.
//
// One engine per process (embed_cache) keeps the loaded model and tokenizer behind one lock that is
// held for a whole embed call; ONNX Runtime is set up at most once, and a failed set-up is remembered.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/database.h"
#include "util/guarded.h"

namespace zaltrin::embeddings {

inline constexpr std::string_view E5_MODEL_ID = "e5-small";
inline constexpr size_t EMBEDDING_DIMS = 384;
inline constexpr size_t EMBED_BATCH_SIZE = 8;
inline constexpr std::string_view PASSAGE_PREFIX = "passage: ";
inline constexpr std::string_view QUERY_PREFIX = "query: ";
inline constexpr const char* ORT_RESOURCE_DIR = "ort";
inline constexpr const char* ORT_LIBRARY_FILE = "libonnxruntime.so.1";
inline constexpr const char* EMBEDDINGS_LOG_TARGET = "embeddings";

// Where the engine finds its files: the application data folder (empty when it cannot be resolved)
// and the ONNX Runtime library file.
struct EmbeddingPlaces {
  std::filesystem::path data_dir;
  std::filesystem::path ort_library;
};

using Embedding = std::vector<float>;

// The model id in use: the stored setting embedding_model when it is "e5-small", else "e5-small".
// Never fails.
std::string embedding_model_id(storage::Database& db);

// <data>/embeddings; fails when the data folder is unknown.
[[nodiscard]] std::expected<std::filesystem::path, std::string> embeddings_dir(
    const std::filesystem::path& data_dir);
[[nodiscard]] std::expected<std::filesystem::path, std::string> embedding_model_path(
    const std::filesystem::path& data_dir, std::string_view model_id);
[[nodiscard]] std::expected<std::filesystem::path, std::string> embedding_tokenizer_path(
    const std::filesystem::path& data_dir, std::string_view model_id);

class Tokenizer;
// The id that pads input_ids: the tokenizer's "<pad>", or 1 when it has none.
int64_t pad_token_id(const Tokenizer& tokenizer);

// Both files of the model are present (neither is opened).
bool embeddings_installed(const std::filesystem::path& data_dir, std::string_view model_id);

class EmbeddingEngine {
 public:
  EmbeddingEngine();
  ~EmbeddingEngine();
  EmbeddingEngine(const EmbeddingEngine&) = delete;
  EmbeddingEngine& operator=(const EmbeddingEngine&) = delete;

  // One vector per text, in input order: "passage: " or "query: " + text, encoded with the tokenizer's
  // special tokens, run in batches of 8, mean-pooled over the attention mask and scaled to unit
  // length (a text without ids gives the zero vector). Errors: "unknown model", "ort_missing",
  // "model_missing", the remembered set-up error, or the failing component's text.
  [[nodiscard]] std::expected<std::vector<Embedding>, std::string> embed(const EmbeddingPlaces& places,
                                                                         std::string_view model_id,
                                                                         std::span<const std::string> texts,
                                                                         bool passage);

  // For tests of the poisoned path.
  void poison_for_test() { state_.poison_for_test(); }

  struct State;  // the cache entry and the runtime set-up (engine.cpp)

 private:
  util::Guarded<std::unique_ptr<State>> state_;
};

// The process-wide engine.
EmbeddingEngine& embed_cache();

// embed on the process-wide engine.
[[nodiscard]] std::expected<std::vector<Embedding>, std::string> embed(const EmbeddingPlaces& places,
                                                                       std::string_view model_id,
                                                                       std::span<const std::string> texts,
                                                                       bool passage);

}  // namespace zaltrin::embeddings
