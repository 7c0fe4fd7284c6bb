#pragma once
// A job's stored transcript text and the job's mark of the user's changes to it.
//
// The text is kept in parts, each the JSON array of a run of consecutive segments: the first part in
// transcripts.segments_json, the others in transcript_parts in the order of their `part` numbers. A
// change rewrites only the parts whose segments it changes; load_segments_json joins them into the one
// array that every reader parses (search/segments_reader.h). The first part holds a segment whenever any
// part does, so "[]" in transcripts.segments_json still means a transcript without segments. The schema's
// triggers keep how many segments each part holds (transcript_part_sizes), so that a change of some
// segments finds their parts without reading the others.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/database.h"
#include "storage/transcripts/segment.h"

namespace zaltrin::storage {

// The segments of a part when a transcript is written whole.
inline constexpr size_t TRANSCRIPT_PART_SEGMENTS = 64;

// One stored part: its number (0 for the one in transcripts.segments_json) and its text.
struct TranscriptPart {
  int64_t number = 0;
  std::string segments_json;
};

// The stored text of the whole transcript (the parts joined into one array; the first part unchanged when
// it is the only one), or none when the job has no transcript row. The caller holds the lock of the
// connection.
[[nodiscard]] DbResult<std::optional<std::string>> load_segments_json(Database& db, std::string_view job_id);

// The parts in order, or none when the job has no transcript row.
[[nodiscard]] DbResult<std::optional<std::vector<TranscriptPart>>> load_transcript_parts(
    Database& db, std::string_view job_id);

// The parts' arrays joined into one; the text of a lone part unchanged.
std::string join_transcript_parts(const std::vector<TranscriptPart>& parts);

// The texts of the parts that hold the segments when they are written whole ("[]" for none).
std::vector<std::string> split_into_parts(const std::vector<Segment>& segments);

// Writes the transcript whole as these parts (the first into transcripts.segments_json): a job without a
// transcript row is left without one.
[[nodiscard]] DbResult<void> store_transcript_parts(Database& db, std::string_view job_id,
                                                    const std::vector<std::string>& parts);

// Rewrites one stored part; none removes it (never the first part, which is always there).
[[nodiscard]] DbResult<void> update_transcript_part(Database& db, std::string_view job_id, int64_t number,
                                                    const std::optional<std::string>& segments_json);

// A stored part's number and how many segments it holds (none when its text is no JSON array), as the
// schema's triggers keep them in transcript_part_sizes.
struct PartSize {
  int64_t number = 0;
  std::optional<int64_t> segments;
};

// The sizes of the job's parts in order (empty when the job has no transcript row); read without the
// parts' texts.
[[nodiscard]] DbResult<std::vector<PartSize>> load_part_sizes(Database& db, std::string_view job_id);

// The stored parts numbered from `first` to `last`, in order.
[[nodiscard]] DbResult<std::vector<TranscriptPart>> load_parts_between(Database& db, std::string_view job_id,
                                                                       int64_t first, int64_t last);

// The job's mark of the user's changes to its transcript (jobs.edited_at): when the latest one was made,
// none while the transcript is as recognised (and for an unknown job).
[[nodiscard]] DbResult<std::optional<int64_t>> load_edited_at(Database& db, std::string_view job_id);
[[nodiscard]] DbResult<void> store_edited_at(Database& db, std::string_view job_id,
                                             std::optional<int64_t> edited_at);

}  // namespace zaltrin::storage
