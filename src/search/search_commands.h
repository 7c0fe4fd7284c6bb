#pragma once
// The word-search commands: each takes the shared connection's lock for its whole run.
#include <string_view>

#include "core/app_handle.h"
#include "core/command_result.h"
#include "search/archive_search.h"
#include "util/json_reader.h"

namespace zaltrin::search {

// SearchResults of the word search.
[[nodiscard]] core::CommandResult search_archive(core::AppHandle& app, std::string_view query,
                                                 const SearchFilter& filter);
// IndexStatus: {"indexed":…,"total":…,"indexing":…}.
[[nodiscard]] core::CommandResult search_status(core::AppHandle& app);
// [{"startMs","endMs","words"}, ...] of one job's transcript.
[[nodiscard]] core::CommandResult search_in_job(core::AppHandle& app, std::string_view id,
                                                std::string_view query);
// {"speakers","folders","languages","noteColors"}.
[[nodiscard]] core::CommandResult search_facets(core::AppHandle& app);

}  // namespace zaltrin::search
