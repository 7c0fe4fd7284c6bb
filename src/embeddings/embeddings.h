#pragma once
// The embedding engine and the vector indexer as the running application uses them: the data folder and
// the ONNX Runtime library come from the application handle, and stored vectors are announced with the
// event embeddings:changed.
#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "embeddings/engine.h"
#include "embeddings/vector_indexer.h"

namespace zaltrin::embeddings {

// <data folder> and <resource folder "ort">/libonnxruntime.so.1.
EmbeddingPlaces embedding_places(const core::AppHandle& app);

// The places, and embeddings:changed (without payload) sent through the handle.
IndexerContext indexer_context(core::AppHandle& app);

[[nodiscard]] std::expected<std::filesystem::path, std::string> embeddings_dir(const core::AppHandle& app);
bool embeddings_installed(const core::AppHandle& app, std::string_view model_id);

// embed on the process-wide engine (see engine.h).
[[nodiscard]] std::expected<std::vector<Embedding>, std::string> embed(const core::AppHandle& app,
                                                                       std::string_view model_id,
                                                                       std::span<const std::string> texts,
                                                                       bool passage);

[[nodiscard]] std::expected<void, std::string> index_embeddings(core::AppHandle& app,
                                                                const std::filesystem::path& db_path,
                                                                bool force);
[[noreturn]] void embeddings_loop(core::AppHandle& app, const std::filesystem::path& db_path,
                                  std::chrono::milliseconds interval = EMBEDDINGS_LOOP_INTERVAL);
void reindex_embeddings_task(core::AppHandle& app, const std::filesystem::path& db_path);

}  // namespace zaltrin::embeddings
