#pragma once
// A job's stored transcript text (transcripts.segments_json): the one reader of it, and the rewrite
// that the speaker edits use. search/segments_reader.h parses the text.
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

}  // namespace zaltrin::storage
