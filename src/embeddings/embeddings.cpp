/*
 * Two helpers build the engine's places and the indexer context from the application handle; the
 * other functions pass these, or just the data folder, to the overload of the same name that does
 * the work. Nothing is cached here, so a call resolves the folders afresh. The indexing calls also
 * carry a callback that sends the change event through the handle.
 */
#include "embeddings/embeddings.h"

#include "core/resources.h"

namespace zaltrin::embeddings {

EmbeddingPlaces embedding_places(const core::AppHandle& app) {
  return {app.app_data_dir(), core::resource_path(app, ORT_RESOURCE_DIR) / ORT_LIBRARY_FILE};
}

IndexerContext indexer_context(core::AppHandle& app) {
  IndexerContext context;
  context.places = embedding_places(app);
  // The callback keeps a reference to the handle, not a copy, so the handle must outlive the
  // context and whatever holds the callback.
  context.announce_changed = [&app] { app.emit(EMBEDDINGS_CHANGED_EVENT, nullptr); };
  return context;
}

std::expected<std::filesystem::path, std::string> embeddings_dir(const core::AppHandle& app) {
  return embeddings_dir(app.app_data_dir());
}

bool embeddings_installed(const core::AppHandle& app, std::string_view model_id) {
  return embeddings_installed(app.app_data_dir(), model_id);
}

std::expected<std::vector<Embedding>, std::string> embed(const core::AppHandle& app,
                                                         std::string_view model_id,
                                                         std::span<const std::string> texts, bool passage) {
  return embed(embedding_places(app), model_id, texts, passage);
}

std::expected<void, std::string> index_embeddings(core::AppHandle& app, const std::filesystem::path& db_path,
                                                  bool force) {
  return index_embeddings(indexer_context(app), db_path, force);
}

void embeddings_loop(core::AppHandle& app, const std::filesystem::path& db_path,
                     std::chrono::milliseconds interval) {
  embeddings_loop(indexer_context(app), db_path, interval);
}

void reindex_embeddings_task(core::AppHandle& app, const std::filesystem::path& db_path) {
  reindex_embeddings_task(indexer_context(app), db_path);
}

}  // namespace zaltrin::embeddings
