#include "embeddings/semantic_commands.h"

#include <filesystem>

#include "embeddings/embeddings.h"
#include "search/semantic_search.h"
#include "util/guarded.h"
#include "util/try.h"

namespace zaltrin::embeddings {
namespace {

// The model id in use and the database file, read under a short hold of the shared connection.
struct SearchSetup {
  std::string model_id;
  std::filesystem::path db_file;  // empty for a database without a file
};

std::expected<SearchSetup, std::string> search_setup(core::AppHandle& app) {
  auto db = app.state().db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  const char* file = sqlite3_db_filename((**db).handle(), "main");
  return SearchSetup{embedding_model_id(**db), file != nullptr ? file : ""};
}

// The query's vector under the model in use, embedded without holding the connection.
struct QueryVector {
  SearchSetup setup;
  Embedding vector;
};

std::expected<QueryVector, std::string> embed_query(core::AppHandle& app, std::string_view query) {
  ZTRY(setup, search_setup(app));
  if (!embeddings_installed(app, setup.model_id)) return std::unexpected(std::string(MODEL_MISSING_ERROR));
  const std::string texts[] = {std::string(query)};
  ZTRY(vectors, embed(app, setup.model_id, texts, false));
  if (vectors.empty()) return std::unexpected(std::string(EMPTY_QUERY_ERROR));
  return QueryVector{std::move(setup), std::move(vectors.front())};
}

// Where the search over the archive takes its vectors from.
enum class Vectors { InMemory, FromTheDatabase };

// Runs search(connection, query vector) under the db lock and writes its answer. Vectors held in memory
// are brought up to date first on a connection of their own, so a first search of a large archive does
// not hold the shared connection while it reads them.
template <class Search, class ToJson>
core::CommandResult search_with(core::AppHandle& app, std::string_view query, Vectors vectors, Search search,
                                ToJson to_json) {
  ZTRY(query_vector, embed_query(app, query));
  const SearchSetup& setup = query_vector.setup;
  if (vectors == Vectors::InMemory && !setup.db_file.empty()) {
    search::preload_vectors(setup.db_file, setup.model_id, query_vector.vector.size());
  }
  auto db = app.state().db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  auto result = search(**db, query_vector);
  if (!result) return std::unexpected(storage::db_error_text(result.error()));
  return to_json(*result);
}

}  // namespace

core::CommandResult search_semantic(core::AppHandle& app, std::string_view query,
                                    const search::SearchFilter& filter) {
  return search_with(
      app, query, Vectors::InMemory,
      [&](storage::Database& db, const QueryVector& q) {
        return search::semantic_search(db, q.setup.model_id, q.vector, filter);
      },
      search::search_results_to_json);
}

core::CommandResult search_in_job_semantic(core::AppHandle& app, std::string_view id,
                                           std::string_view query) {
  return search_with(
      app, query, Vectors::FromTheDatabase,
      [&](storage::Database& db, const QueryVector& q) {
        return search::semantic_search_in_job(db, id, q.setup.model_id, q.vector);
      },
      search::semantic_job_hits_to_json);
}

}  // namespace zaltrin::embeddings
