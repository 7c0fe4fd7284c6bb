#pragma once
// The word-search commands: each takes the shared connection's lock for its whole run.
#include <string_view>

#include "app/app_handle.h"
#include "commands/dispatcher.h"
#include "search/archive_search.h"

namespace zaltrin::search {

// SearchResults of the word search.
commands::CommandResult search_archive(app::AppHandle& app, std::string_view query,
                                       const SearchFilter& filter);
// IndexStatus: {"indexed":…,"total":…,"indexing":…}.
commands::CommandResult search_status(app::AppHandle& app);
// [{"startMs","endMs","words"}, ...] of one job's transcript.
commands::CommandResult search_in_job(app::AppHandle& app, std::string_view id, std::string_view query);
// {"speakers","folders","languages","noteColors"}.
commands::CommandResult search_facets(app::AppHandle& app);

}  // namespace zaltrin::search
