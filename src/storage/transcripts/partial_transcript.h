#pragma once
// The text a running recognition has printed so far (tables partial_runs and partial_segments): shown
// while the job runs and kept across a stop, a crash or a power cut, so that the next run of the same
// recogniser goes on after its last segment. It is not the transcript: nothing searches or exports it,
// and the transcript's save drops it in the same transaction.
//
// Segments are stored whole, as the engine printed them (before any filtering), numbered from 0 in the
// order printed; each call below is one statement or one transaction, so after a power cut the stored
// segments are a prefix of those handed in, never a torn or doubled one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/database.h"
#include "storage/transcripts/segment.h"

namespace zaltrin::storage {

// Which recogniser made a job's partial text: its segments mix with no other's.
struct PartialRecogniser {
  std::string engine;
  std::string model;
  std::string language;
  bool operator==(const PartialRecogniser&) const = default;
};

// Starts a recognition of the job by `recogniser`: when the job's partial text was made by the same
// recogniser, answers its segments (the run goes on after the last); otherwise drops it and answers
// none. One transaction.
[[nodiscard]] DbResult<std::vector<Segment>> begin_partial_run(Database& db, std::string_view job_id,
                                                               const PartialRecogniser& recogniser);

// Stores segments numbered from `first_seq` on, replacing any stored from that number on (a retry of the
// run prints again what the failed one printed). One transaction. The job's run must have begun.
[[nodiscard]] DbResult<void> store_partial_segments(Database& db, std::string_view job_id, int64_t first_seq,
                                                    const std::vector<Segment>& segments);

// The job's partial segments in order (none when it has no partial text).
[[nodiscard]] DbResult<std::vector<Segment>> load_partial_segments(Database& db, std::string_view job_id);

// Drops the job's partial text (the transcript's save, a fresh run).
[[nodiscard]] DbResult<void> drop_partial_transcript(Database& db, std::string_view job_id);

}  // namespace zaltrin::storage
