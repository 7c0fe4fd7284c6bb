#pragma once
// A job's stored transcript text (transcripts.segments_json): the one reader of it, and the rewrite
// that the user's changes use, with the job's mark of them. search/segments_reader.h parses the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.h"

namespace zaltrin::storage {

// The stored text unchanged, or none when the job has no transcript row. The caller holds the lock of
// the connection.
[[nodiscard]] DbResult<std::optional<std::string>> load_segments_json(Database& db, std::string_view job_id);

// "UPDATE transcripts SET segments_json = ?1 WHERE job_id = ?2": a job without a row is left without
// one.
[[nodiscard]] DbResult<void> update_segments_json(Database& db, std::string_view job_id,
                                                  std::string_view segments_json);

// The job's mark of the user's changes to its transcript (jobs.edited_at): when the latest one was made,
// none while the transcript is as recognised (and for an unknown job).
[[nodiscard]] DbResult<std::optional<int64_t>> load_edited_at(Database& db, std::string_view job_id);
[[nodiscard]] DbResult<void> store_edited_at(Database& db, std::string_view job_id,
                                             std::optional<int64_t> edited_at);

}  // namespace zaltrin::storage
