/*
 * Each command passes a search function and its JSON converter to with_db, which answers with the
 * converted result or with an error text.
 */
#include "search/search_commands.h"

#include "search/in_job_search.h"
#include "util/guarded.h"
#include "util/time.h"

namespace zaltrin::search {
namespace {

// Runs fn(connection) under the db lock and turns its result into the command's answer.
template <class Fn, class ToJson>
core::CommandResult with_db(core::AppHandle& app, Fn fn, ToJson to_json) {
  // The guard lives until the function returns, so to_json also runs while the lock is held.
  auto db = app.state().db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  auto result = fn(**db);
  if (!result) return std::unexpected(storage::db_error_text(result.error()));
  return to_json(*result);
}

}  // namespace

core::CommandResult search_archive(core::AppHandle& app, std::string_view query, const SearchFilter& filter) {
  // with_db calls the lambda before it returns, so capturing by reference is enough. The clock is
  // read after the lock is taken, so time spent waiting does not age it.
  return with_db(
      app, [&](storage::Database& db) { return fts_search(db, query, filter, util::now_ms()); },
      search_results_to_json);
}

core::CommandResult search_status(core::AppHandle& app) {
  return with_db(app, index_counts, index_status_to_json);
}

core::CommandResult search_in_job(core::AppHandle& app, std::string_view id, std::string_view query) {
  return with_db(
      app, [&](storage::Database& db) { return word_hits_in_job(db, id, query); }, word_hits_to_json);
}

core::CommandResult search_facets(core::AppHandle& app) {
  return with_db(app, load_search_facets, search_facets_to_json);
}

}  // namespace zaltrin::search
