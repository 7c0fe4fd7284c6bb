/*
 * Turns texts into unit vectors with a model kept in memory. A call to embed checks the model id,
 * takes the lock and loads the model if the cached entry is empty or belongs to another id. The
 * texts then pass through embed_batch in groups, which tokenizes them, pads them to one length,
 * runs the session and pools each row into one vector. Runtime, session and tokenizer live in
 * State, which embed reaches through the lock; the path functions share no state.
 */
#include "embeddings/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "embeddings/onnx_runtime.h"
#include "embeddings/tokenizer.h"
#include "util/try.h"

namespace zaltrin::embeddings {

namespace fs = std::filesystem;

namespace {

constexpr const char* MODEL_FILE = "model.onnx";
constexpr const char* TOKENIZER_FILE = "tokenizer.json";
constexpr const char* OUTPUT_NAME = "last_hidden_state";
constexpr int64_t MISSING_PAD_ID = 1;

// A lookup that fails for whatever reason, be it a missing entry or a folder that may not be
// searched, counts as absent. A directory of that name counts as present.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

}  // namespace

// The loaded model, and the once-per-engine ONNX Runtime set-up.
struct EmbeddingEngine::State {
  struct Entry {
    std::string model_id;
    std::unique_ptr<OnnxSession> session;
    Tokenizer tokenizer;
    int64_t pad_id;
    size_t dims;
  };
  std::optional<Entry> entry;
  // The outer optional is empty until the first attempt; the inner result then keeps either the
  // runtime or the error text.
  std::optional<std::expected<std::shared_ptr<OnnxRuntime>, std::string>> runtime;
};

namespace {

using State = EmbeddingEngine::State;

std::expected<std::shared_ptr<OnnxRuntime>, std::string> set_up_runtime(State& state,
                                                                        const fs::path& library) {
  // The first attempt decides for good: a later call with another library path gets the stored
  // result, and its path is ignored.
  if (!state.runtime) state.runtime = OnnxRuntime::load(library);
  return *state.runtime;
}

std::expected<void, std::string> load_entry(State& state, const EmbeddingPlaces& places,
                                            std::string_view model_id) {
  // Tested ahead of set_up_runtime, whose failures are stored: an absent library is thus not
  // remembered, and a later call succeeds once the file is there.
  if (!path_exists(places.ort_library)) return std::unexpected("ort_missing");
  ZTRY(model_path, embedding_model_path(places.data_dir, model_id));
  ZTRY(tokenizer_path, embedding_tokenizer_path(places.data_dir, model_id));
  if (!path_exists(model_path) || !path_exists(tokenizer_path)) return std::unexpected("model_missing");

  ZTRY(runtime, set_up_runtime(state, places.ort_library));
  ZTRY(session, (runtime)->open_session(model_path));
  ZTRY(tokenizer, Tokenizer::load(tokenizer_path));
  // Must be read before the tokenizer is moved into the entry.
  const int64_t pad_id = pad_token_id(tokenizer);
  // The earlier entry goes only now: a failed load leaves the cache as it was.
  state.entry.emplace(
      State::Entry{std::string(model_id), std::move(session), std::move(tokenizer), pad_id, EMBEDDING_DIMS});
  return {};
}

// Mean of the rows' vectors over the attention mask, then scaled to unit length, in 32-bit floats.
Embedding pool(const float* hidden, std::span<const int64_t> mask, size_t dims) {
  // With dims 2, counted rows (3, 0) and (3, 8) and a third row masked out, the sum is (6, 8), the
  // mean (3, 4) and its length 5, so the result is (0.6, 0.8).
  Embedding sum(dims, 0.0f);
  float count = 0.0f;
  for (size_t t = 0; t < mask.size(); ++t) {
    if (mask[t] == 0) continue;
    count += 1.0f;
    const float* row = hidden + t * dims;
    for (size_t d = 0; d < dims; ++d) sum[d] += row[d];
  }
  // With no counted row this divides by 1 instead of 0; the zero vector then also skips the
  // scaling below.
  const float divisor = std::max(count, 1.0f);
  for (float& value : sum) value /= divisor;
  float squares = 0.0f;
  for (float value : sum) squares += value * value;
  if (squares > 0.0f) {
    const float length = std::sqrt(squares);
    for (float& value : sum) value /= length;
  }
  return sum;
}

std::expected<void, std::string> embed_batch(State::Entry& entry, std::span<const std::string> texts,
                                             std::string_view prefix, std::vector<Embedding>& out) {
  std::vector<std::vector<uint32_t>> encoded;
  encoded.reserve(texts.size());
  // Starts at 1 so that a batch in which no text yields ids still gives tensors one column wide,
  // not empty ones.
  size_t length = 1;
  std::string input;
  for (const std::string& text : texts) {
    input.assign(prefix);
    input.append(text);
    ZTRY(ids, entry.tokenizer.encode(input));
    length = std::max(length, ids.size());
    encoded.push_back(std::move(ids));
  }

  const size_t rows = encoded.size();
  // Rows lie one after another and are padded on the right. For texts of 3 and 5 ids the length is
  // 5: the second row starts at index 5, and cells 3 and 4 of the first keep the pad id with mask
  // 0.
  std::vector<int64_t> input_ids(rows * length, entry.pad_id);
  std::vector<int64_t> attention_mask(rows * length, 0);
  std::vector<int64_t> token_type_ids(rows * length, 0);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t t = 0; t < encoded[r].size(); ++t) {
      input_ids[r * length + t] = encoded[r][t];
      attention_mask[r * length + t] = 1;
    }
  }
  const int64_t shape[] = {static_cast<int64_t>(rows), static_cast<int64_t>(length)};
  // The inputs refer to the vectors above without copying them, so those must stay alive and
  // unchanged until run returns.
  const Int64Input inputs[] = {{"input_ids", shape, input_ids},
                               {"attention_mask", shape, attention_mask},
                               {"token_type_ids", shape, token_type_ids}};
  ZTRY(output, entry.session->run(inputs, OUTPUT_NAME));

  // Read as [rows, length, dims] whatever shape the model states; it must hold at least that much.
  const size_t needed = rows * length * entry.dims;
  // pool reads through a bare pointer, so the size is settled first: 8 rows of 10 ids need 8 * 10
  // * 384 = 30720 floats.
  if (output.values.size() < needed) {
    return std::unexpected(
        fmt::format("bad_output: {} holds {} values, {} needed", OUTPUT_NAME, output.values.size(), needed));
  }
  for (size_t r = 0; r < rows; ++r) {
    out.push_back(pool(output.values.data() + r * length * entry.dims,
                       std::span<const int64_t>(attention_mask).subspan(r * length, length), entry.dims));
  }
  return {};
}

std::expected<std::vector<Embedding>, std::string> embed_locked(State& state, const EmbeddingPlaces& places,
                                                                std::string_view model_id,
                                                                std::span<const std::string> texts,
                                                                bool passage) {
  // The caller must hold the lock. The model is loaded even when there are no texts.
  if (!state.entry || state.entry->model_id != model_id) {
    ZCHECK(load_entry(state, places, model_id));
  }
  const std::string_view prefix = passage ? PASSAGE_PREFIX : QUERY_PREFIX;
  std::vector<Embedding> vectors;
  vectors.reserve(texts.size());
  for (size_t start = 0; start < texts.size(); start += EMBED_BATCH_SIZE) {
    // The last batch may be short: 20 texts run as 8, 8 and 4. If one batch fails, the vectors of
    // the earlier ones are dropped and only the error is returned.
    const auto batch = texts.subspan(start, std::min(EMBED_BATCH_SIZE, texts.size() - start));
    ZCHECK(embed_batch(*state.entry, batch, prefix, vectors));
  }
  return vectors;
}

}  // namespace

std::string embedding_model_id(storage::Database& db) {
  auto stmt = db.prepare("SELECT value FROM settings WHERE key = 'embedding_model'");
  if (stmt) {
    auto row = stmt->step();
    if (row && *row && stmt->column_type(0) == SQLITE_TEXT && stmt->get_text(0) == E5_MODEL_ID) {
      return std::string(E5_MODEL_ID);
    }
  }
  return std::string(E5_MODEL_ID);
}

std::expected<fs::path, std::string> embeddings_dir(const fs::path& data_dir) {
  if (data_dir.empty()) return std::unexpected("no application data folder");
  return data_dir / "embeddings";
}

std::expected<fs::path, std::string> embedding_model_path(const fs::path& data_dir,
                                                          std::string_view model_id) {
  auto dir = embeddings_dir(data_dir);
  if (!dir) return dir;
  return *dir / model_id / MODEL_FILE;
}

std::expected<fs::path, std::string> embedding_tokenizer_path(const fs::path& data_dir,
                                                              std::string_view model_id) {
  auto dir = embeddings_dir(data_dir);
  if (!dir) return dir;
  return *dir / model_id / TOKENIZER_FILE;
}

int64_t pad_token_id(const Tokenizer& tokenizer) {
  return tokenizer.token_to_id("<pad>").value_or(MISSING_PAD_ID);
}

bool embeddings_installed(const fs::path& data_dir, std::string_view model_id) {
  auto model = embedding_model_path(data_dir, model_id);
  auto tokenizer = embedding_tokenizer_path(data_dir, model_id);
  // An unknown data folder reads as not installed, not as an error.
  return model && tokenizer && path_exists(*model) && path_exists(*tokenizer);
}

EmbeddingEngine::EmbeddingEngine() : state_(std::make_unique<State>()) {}
// Defined here because deleting the State needs its full type, which the header only declares.
EmbeddingEngine::~EmbeddingEngine() = default;

std::expected<std::vector<Embedding>, std::string> EmbeddingEngine::embed(const EmbeddingPlaces& places,
                                                                          std::string_view model_id,
                                                                          std::span<const std::string> texts,
                                                                          bool passage) {
  // Refused before the lock, so an unknown id neither waits for a running call nor replaces the
  // loaded model.
  if (model_id != E5_MODEL_ID) return std::unexpected("unknown model");
  try {
    auto state = state_.lock();
    if (!state) return std::unexpected(util::poisoned_lock_error());
    return embed_locked(***state, places, model_id, texts, passage);
  } catch (const std::exception& error) {
    // The lock is left poisoned: later calls answer that another task failed inside.
    return std::unexpected(fmt::format("embedding failed: {}", error.what()));
  }
}

EmbeddingEngine& embed_cache() {
  // Never destroyed: the session and the runtime's threads stay until the process ends.
  static EmbeddingEngine* engine = new EmbeddingEngine();
  return *engine;
}

std::expected<std::vector<Embedding>, std::string> embed(const EmbeddingPlaces& places,
                                                         std::string_view model_id,
                                                         std::span<const std::string> texts, bool passage) {
  return embed_cache().embed(places, model_id, texts, passage);
}

}  // namespace zaltrin::embeddings
