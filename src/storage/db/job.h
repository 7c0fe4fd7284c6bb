#pragma once
// One recording in the queue as every reader of jobs sees it: the column list of every job SELECT, the
// strict mapping of a result row, and the JSON object the front end receives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/database.h"
#include "util/json_reader.h"

namespace zaltrin::storage {

// Selected between "SELECT " and one of the tails " FROM jobs WHERE id = ?1",
// " FROM jobs WHERE status = ?1 ORDER BY created_at LIMIT 1" and " FROM jobs ORDER BY created_at".
inline constexpr std::string_view JOB_COLUMNS =
    "id, source_path, size_bytes, status, progress, error_code, error_message, started_at, duration_ms, "
    "sample_rate, channels, bits_per_sample, created_at, stage, stage_started_at, preset_id, speaker_count, "
    "note, note_color, recorded_at, EXISTS(SELECT 1 FROM transcripts t WHERE t.job_id = jobs.id) AS "
    "has_transcript, finished_at, source_name, edited_at";

// Fields in column order (times in Unix milliseconds).
struct Job {
  std::string id;
  std::string source_path;
  int64_t size_bytes = 0;
  std::string status;  // queued, running, done, failed, canceled
  double progress = 0;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::optional<int64_t> started_at;
  std::optional<int64_t> duration_ms;
  std::optional<int64_t> sample_rate;
  std::optional<int64_t> channels;
  std::optional<int64_t> bits_per_sample;
  int64_t created_at = 0;
  std::optional<std::string> stage;  // decode, transcribe, diarize, summarize
  std::optional<int64_t> stage_started_at;
  std::optional<std::string> preset_id;
  std::optional<uint32_t> speaker_count;
  std::optional<std::string> note;
  std::optional<std::string> note_color;
  std::optional<int64_t> recorded_at;
  bool has_transcript = false;
  std::optional<int64_t> finished_at;
  // The recording's own file name where its copy bears another form of it (the storage folder's file system
  // refused the name); none when the name is the path's. The name a job shows: job_name.
  std::optional<std::string> source_name;
  // When the user last changed the transcript (its text or its speakers); none while it is as recognised.
  std::optional<int64_t> edited_at;

  bool operator==(const Job&) const = default;
};

// Builds the record from the current row of a statement that selects JOB_COLUMNS. Columns are read in
// order and strictly by storage class; the first column that does not fit fails the whole row with an
// error naming its index, its name and what was found. The path, the recording's own name and the error
// message (which may quote a path) keep their bytes whatever they are: a recording whose name is not
// UTF-8 is listed, played, exported and removed like any other.
[[nodiscard]] DbResult<Job> map_job_row(const Statement& row);

// The 24 keys in column order, every key present (null when absent); a progress that is not finite is
// written as null. The path, the name and the error message are shown with what is not UTF-8 replaced.
util::Json job_to_json(const Job& job);

// The name a job shows: its recording's own file name where the copy bears another form of it, else the
// file name of its path.
std::string job_name(std::string_view source_path, const std::optional<std::string>& source_name);

}  // namespace zaltrin::storage
