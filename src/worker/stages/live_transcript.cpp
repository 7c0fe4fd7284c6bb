/*
 * Keeps a job's partial transcript in the database and on screen while recognition prints it.
 * begin loads the segments kept from an earlier run, and the sink then reports each run start and
 * each printed batch. Two counts advance side by side: next_seq_ covers every segment, while
 * shown_ covers only those that pass the hallucination filter. begin must come before the sink is
 * used, because it sets the base a retry returns to.
 */
#include "worker/stages/live_transcript.h"

#include <algorithm>

#include "asr/hallucination_filter.h"
#include "util/log.h"
#include "util/try.h"

namespace zaltrin::worker {
namespace {

constexpr const char* LOG_TARGET = "zaltrin_lib::worker";

// Filters only what is displayed; the full list is what gets stored. With 5 kept segments and 1
// filtered out, next_seq_ starts at 5 and shown_ at 4.
std::vector<storage::Segment> shown_of(const std::vector<storage::Segment>& segments) {
  std::vector<storage::Segment> shown;
  std::ranges::copy_if(segments, std::back_inserter(shown),
                       [](const storage::Segment& s) { return !asr::is_hallucination_anywhere(s.text); });
  return shown;
}

}  // namespace

void LiveTranscript::begin(const storage::PartialRecogniser& recogniser) {
  kept_.clear();
  {
    auto db = app_.state().db.lock();
    if (!db) return;
    auto kept = storage::begin_partial_run(**db, job_id_, recogniser);
    if (!kept) {
      util::logger(LOG_TARGET)
          .warn("job {}: partial text not read, recognising from the start: {}", job_id_,
                storage::db_error_text(kept.error()));
    } else {
      kept_ = std::move(*kept);
    }
  }
  if (!kept_.empty()) {
    util::logger(LOG_TARGET)
        .info("job {}: going on after {} kept segments, from {} ms", job_id_, kept_.size(), offset_ms());
  }
  kept_shown_ = shown_of(kept_).size();
  handed_over_ = false;
  storing_ = true;
  next_seq_ = static_cast<int64_t>(kept_.size());
  shown_ = kept_shown_;
  reached_ms_ = offset_ms();
  // A keep of 0 means nothing shown earlier stays, so the kept segments become the whole display.
  emit(0, shown_of(kept_));
}

asr::SegmentSink LiveTranscript::sink() {
  // Both callbacks hold this, so the object must outlive the sink.
  return {[this] { run_started(); },
          [this](std::vector<storage::Segment> printed) { take(std::move(printed)); }};
}

// A retry prints again from the same offset: what the failed run handed over goes.
void LiveTranscript::run_started() {
  // A run that handed over nothing left nothing to undo.
  if (!handed_over_) return;
  handed_over_ = false;
  storing_ = true;
  next_seq_ = static_cast<int64_t>(kept_.size());
  shown_ = kept_shown_;
  reached_ms_ = offset_ms();
  // The result is dropped on purpose: a failed write here doesn't hold up the retry.
  if (auto db = app_.state().db.lock()) (void)storage::store_partial_segments(**db, job_id_, next_seq_, {});
  // shown_ is back at the kept count by now. If 4 kept segments were followed by 3 from the failed
  // run, this sends keep 4 and no segments.
  emit(shown_, {});
}

void LiveTranscript::take(std::vector<storage::Segment> printed) {
  handed_over_ = true;
  if (storing_) {
    auto db = app_.state().db.lock();
    // Without a lock the empty DbResult is only a placeholder, which is why db is tested first
    // below.
    auto stored =
        db ? storage::store_partial_segments(**db, job_id_, next_seq_, printed) : storage::DbResult<void>();
    if (!db || !stored) {
      // Shown all the same; nothing more of this run is stored, so a resume goes on from the last
      // segment that was, with no gap.
      storing_ = false;
      util::logger(LOG_TARGET)
          .warn("job {}: partial text not stored: {}", job_id_,
                db ? storage::db_error_text(stored.error()) : std::string("poisoned lock"));
    }
  }
  next_seq_ += static_cast<int64_t>(printed.size());
  // Needs a non-empty batch, as back() on an empty vector is undefined. It uses the unfiltered
  // list, so the position advances past hidden segments too.
  reached_ms_ = printed.back().end_ms;
  const auto shown = shown_of(printed);
  // Read before shown_ grows: with 4 shown and a batch of 3, one of them filtered, this sends keep
  // 4 with 2 segments, and shown_ becomes 6.
  const size_t keep = shown_;
  shown_ += shown.size();
  emit(keep, shown);
}

void LiveTranscript::emit(size_t keep, const std::vector<storage::Segment>& shown) {
  util::Json payload = util::Json::object();
  payload["jobId"] = job_id_;
  payload["keep"] = keep;
  payload["segments"] = storage::segments_to_json(shown);
  payload["reachedMs"] = reached_ms_;
  app_.emit("transcript:partial", std::move(payload));
}

storage::DbResult<util::Json> partial_transcript_json(storage::Database& db, std::string_view job_id) {
  ZTRY(segments, storage::load_partial_segments(db, job_id));
  util::Json result = util::Json::object();
  result["segments"] = storage::segments_to_json(shown_of(segments));
  // Taken from the unfiltered segments, as in the live events, so both report the same position.
  result["reachedMs"] = segments.empty() ? 0 : segments.back().end_ms;
  return result;
}

}  // namespace zaltrin::worker
