#pragma once
// The start-up back-fill of the full-text index, on a connection of its own: the chunks of every
// transcript that has none (search/index.h), all of them again when they follow older chunking rules, and
// the index's status it reports to the front end (search:index) and the search status reads.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/app_handle.h"
#include "util/json_reader.h"

namespace zaltrin::search {

inline constexpr std::string_view SEARCH_INDEX_EVENT = "search:index";

// True while backfill_search_index runs; read without a lock (search_status reports it).
inline std::atomic<bool> search_indexing{false};

// The state of the full-text index: {"indexed":…,"total":…,"indexing":…}.
struct IndexStatus {
  int64_t indexed = 0;
  int64_t total = 0;
  bool indexing = false;

  bool operator==(const IndexStatus&) const = default;
};

util::Json index_status_to_json(const IndexStatus& status);

// Sends search:index with the status as payload.
void emit_search_index(core::AppHandle& app, const IndexStatus& status);

// The start-up back-fill, run once per process on a thread of its own: opens its own connection to
// db_path, rebuilds the whole index when the stored chunking version is not current, indexes every
// transcript that has no chunks, and reports progress with search:index after every job and once at
// the end (indexing false). A job it could not index is tried again before that end: while the database
// is busy (another writer held it past the busy timeout), and once more after any other failure, which
// is then logged ("cannot index …"). Never throws.
void backfill_search_index(core::AppHandle& app, const std::filesystem::path& db_path);

}  // namespace zaltrin::search
