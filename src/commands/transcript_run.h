#pragma once
// A run of consecutive parts of a stored transcript (storage/transcripts/transcript.h), read and parsed
// without the others, for a change of some of its segments: the run grows by a part at either end until it
// holds the chunks (search/index.h) that hold the changed segments, from a segment where a chunk begins
// whatever comes before it to one where the next begins likewise.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/database.h"
#include "storage/transcripts/segment.h"
#include "storage/transcripts/transcript.h"

namespace zaltrin::commands {

struct TranscriptRun {
  std::vector<storage::PartSize> sizes;        // every part of the job, in order
  size_t first_part = 0;                       // the run's first part, its place in `sizes`
  size_t first_segment = 0;                    // the place in the transcript of the run's first segment
  std::vector<storage::TranscriptPart> parts;  // the run's parts, in order
  std::vector<storage::Segment> segments;      // their segments as stored
  std::vector<size_t> ends;                    // where each part's segments end in `segments`

  size_t end_part() const { return first_part + parts.size(); }
  bool at_start() const { return first_part == 0; }
  bool at_end() const { return end_part() == sizes.size(); }
};

// The number of segments of the transcript whose parts have these sizes; none when a size is unknown.
std::optional<size_t> segment_total(const std::vector<storage::PartSize>& sizes);

// Reads the parts that hold the segments [first, last] (which lie within the transcript). None when a
// part is not as its size says: the caller then reads the transcript whole.
[[nodiscard]] std::expected<std::optional<TranscriptRun>, std::string> read_run(
    storage::Database& db, std::string_view job_id, std::vector<storage::PartSize> sizes, size_t first,
    size_t last);

// Adds the part before the run (or after it) to the run: false when it is not as its size says.
[[nodiscard]] std::expected<bool, std::string> grow_run_front(storage::Database& db, std::string_view job_id,
                                                              TranscriptRun& run);
[[nodiscard]] std::expected<bool, std::string> grow_run_back(storage::Database& db, std::string_view job_id,
                                                             TranscriptRun& run);

// The last segment before `place` where a chunk begins whatever comes before it, and the first after
// `place` where one begins whatever comes before it; none when the segments do not tell.
std::optional<size_t> chunk_start_before(const std::vector<storage::Segment>& segments, size_t place);
std::optional<size_t> chunk_start_after(const std::vector<storage::Segment>& segments, size_t place);

}  // namespace zaltrin::commands
