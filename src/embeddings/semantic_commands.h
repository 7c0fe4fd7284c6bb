#pragma once
// The semantic search commands: the query is embedded as a query by the e5 model with the shared
// connection free, then searched with the connection held (search/semantic_search.h).
//
// Errors: the poisoned-lock text, "model_missing" when the model's files are absent (checked on every
// call, whatever the engine has loaded), embed's own text, "empty_query", a database error's text.
#include <string_view>

#include "core/app_handle.h"
#include "core/command_result.h"
#include "search/archive_search.h"

namespace zaltrin::embeddings {

inline constexpr std::string_view MODEL_MISSING_ERROR = "model_missing";
inline constexpr std::string_view EMPTY_QUERY_ERROR = "empty_query";

// SearchResults, as the word search writes them.
[[nodiscard]] core::CommandResult search_semantic(core::AppHandle& app, std::string_view query,
                                                  const search::SearchFilter& filter);
// [{"startMs","endMs","text","score"}, ...]: at most 10.
[[nodiscard]] core::CommandResult search_in_job_semantic(core::AppHandle& app, std::string_view id,
                                                         std::string_view query);

}  // namespace zaltrin::embeddings
