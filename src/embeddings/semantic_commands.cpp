#include "embeddings/semantic_commands.h"

#include "embeddings/embeddings.h"
#include "search/semantic_search.h"
#include "util/guarded.h"

namespace zaltrin::embeddings {
namespace {

// The model id in use, read under a short hold of the shared connection.
std::expected<std::string, std::string> model_in_use(core::AppHandle& app) {
  auto db = app.state().db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  return embedding_model_id(**db);
}

// The query's vector under the model in use, embedded without holding the connection.
struct QueryVector {
  std::string model_id;
  Embedding vector;
};

std::expected<QueryVector, std::string> embed_query(core::AppHandle& app, std::string_view query) {
  auto model_id = model_in_use(app);
  if (!model_id) return std::unexpected(model_id.error());
  if (!embeddings_installed(app, *model_id)) return std::unexpected(std::string(MODEL_MISSING_ERROR));
  const std::string texts[] = {std::string(query)};
  auto vectors = embed(app, *model_id, texts, false);
  if (!vectors) return std::unexpected(vectors.error());
  if (vectors->empty()) return std::unexpected(std::string(EMPTY_QUERY_ERROR));
  return QueryVector{std::move(*model_id), std::move(vectors->front())};
}

// Runs search(connection, query vector) under the db lock and writes its answer.
template <class Search, class ToJson>
core::CommandResult search_with(core::AppHandle& app, std::string_view query, Search search, ToJson to_json) {
  auto query_vector = embed_query(app, query);
  if (!query_vector) return std::unexpected(query_vector.error());
  auto db = app.state().db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  auto result = search(**db, *query_vector);
  if (!result) return std::unexpected(storage::db_error_text(result.error()));
  return to_json(*result);
}

}  // namespace

core::CommandResult search_semantic(core::AppHandle& app, std::string_view query,
                                    const search::SearchFilter& filter) {
  return search_with(
      app, query,
      [&](storage::Database& db, const QueryVector& q) {
        return search::semantic_search(db, q.model_id, q.vector, filter);
      },
      search::search_results_to_json);
}

core::CommandResult search_in_job_semantic(core::AppHandle& app, std::string_view id,
                                           std::string_view query) {
  return search_with(
      app, query,
      [&](storage::Database& db, const QueryVector& q) {
        return search::semantic_search_in_job(db, id, q.model_id, q.vector);
      },
      search::semantic_job_hits_to_json);
}

}  // namespace zaltrin::embeddings
