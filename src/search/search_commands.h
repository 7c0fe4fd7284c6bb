#pragma once
// The word-search commands: each takes the shared connection's lock for its whole run.
#include <expected>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "search/archive_search.h"
#include "util/json_reader.h"

namespace zaltrin::search {

// A command's JSON answer or its error text (the dispatcher's CommandResult).
using CommandAnswer = std::expected<util::Json, std::string>;

// SearchResults of the word search.
CommandAnswer search_archive(app::AppHandle& app, std::string_view query, const SearchFilter& filter);
// IndexStatus: {"indexed":…,"total":…,"indexing":…}.
CommandAnswer search_status(app::AppHandle& app);
// [{"startMs","endMs","words"}, ...] of one job's transcript.
CommandAnswer search_in_job(app::AppHandle& app, std::string_view id, std::string_view query);
// {"speakers","folders","languages","noteColors"}.
CommandAnswer search_facets(app::AppHandle& app);

}  // namespace zaltrin::search
