#pragma once
// The live text of a job's recognition: the segments the engine prints are stored as the job's partial
// transcript (storage/transcripts/partial_transcript.h), a small transaction per batch, and sent to the front
// end as `transcript:partial` {"jobId", "keep", "segments", "reachedMs"}: the front end keeps the first
// `keep` segments it shows and appends `segments`; `reachedMs` is where the recognition stands (the end of
// the last segment printed). Credits (asr::is_hallucination_anywhere) are stored, so that a resumed run gives
// the transcript a single run gives, but never shown.
//
// A run cut short goes on after its partial text when the same recogniser (engine, model, language)
// takes the job up again: from the end of the last whole segment stored.
#include <cstdint>
#include <string>
#include <vector>

#include "asr/asr_types.h"
#include "core/app_handle.h"
#include "storage/db/database.h"
#include "storage/transcripts/partial_transcript.h"
#include "storage/transcripts/segment.h"
#include "util/json_reader.h"

namespace zaltrin::worker {

class LiveTranscript {
 public:
  LiveTranscript(core::AppHandle& app, std::string job_id) : app_(app), job_id_(std::move(job_id)) {}

  // Begins the recognition by `recogniser`: keeps the partial text it made earlier, or drops another's.
  // A failure to read or write it is logged and the run starts from the beginning.
  void begin(const storage::PartialRecogniser& recogniser);

  // The segments kept from the earlier run, and the time the run goes on from (0: the start).
  const std::vector<storage::Segment>& kept() const { return kept_; }
  int64_t offset_ms() const { return kept_.empty() ? 0 : kept_.back().end_ms; }

  // The sink the recogniser hands its printed segments to.
  asr::SegmentSink sink();

 private:
  void run_started();
  void take(std::vector<storage::Segment> printed);
  void emit(size_t keep, const std::vector<storage::Segment>& shown);

  core::AppHandle& app_;
  std::string job_id_;
  std::vector<storage::Segment> kept_;
  size_t kept_shown_ = 0;  // how many of the kept segments are shown
  int64_t next_seq_ = 0;   // the number of the next segment stored
  size_t shown_ = 0;       // how many segments the front end shows
  int64_t reached_ms_ = 0;
  bool handed_over_ = false;  // the current program run has handed something over
  bool storing_ = true;       // off after a failed store: the stored segments stay a prefix
};

// The partial transcript as the detail screen reads it: {"segments": the shown segments,
// "reachedMs": the end of the last one stored, 0 when none}.
[[nodiscard]] storage::DbResult<util::Json> partial_transcript_json(storage::Database& db,
                                                                    std::string_view job_id);

}  // namespace zaltrin::worker
