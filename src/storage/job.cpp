/*
 * Turns one row of a job query into a Job, and a Job into the JSON object that describes it.
 * Columns are read by position through a reader that keeps the first error, so the mapping runs
 * straight down and checks for failure once at the end. Values are held strictly to their SQLite
 * storage class instead of letting SQLite convert them, and absent values stay distinct from zero
 * or empty text in both directions.
 */
#include "storage/job.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "util/unicode_text.h"

namespace zaltrin::storage {
namespace {

// Reads the columns of one row in order; the first failure is kept and later reads do nothing.
class RowReader {
 public:
  // Only a reference to the row is kept, so the statement must stay on that row while the reader
  // is in use.
  explicit RowReader(const Statement& row) : row_(row) {}

  const std::optional<DbError>& error() const { return error_; }

  void text(int col, std::string& out) {
    if (!check(col)) return;
    // NULL also ends here as a wrong type, so a required column cannot turn silently into empty
    // text.
    if (type_ != SQLITE_TEXT) return wrong_type(col);
    read_text(col, out);
  }

  void opt_text(int col, std::optional<std::string>& out) {
    if (!check(col)) return;
    // NULL clears the target, while a failed read leaves it as it was.
    if (type_ == SQLITE_NULL) return out.reset();
    if (type_ != SQLITE_TEXT) return wrong_type(col);
    std::string value;
    if (read_text(col, value)) out = std::move(value);
  }

  void int64(int col, int64_t& out) {
    if (!check(col)) return;
    if (type_ != SQLITE_INTEGER) return wrong_type(col);
    out = row_.get_int64(col);
  }

  void opt_int64(int col, std::optional<int64_t>& out) {
    if (!check(col)) return;
    if (type_ == SQLITE_NULL) return out.reset();
    if (type_ != SQLITE_INTEGER) return wrong_type(col);
    out = row_.get_int64(col);
  }

  void real(int col, double& out) {
    if (!check(col)) return;
    // SQLite may hand back a whole number as an integer, so both classes are taken: an integer 1
    // becomes 1.0. Text and NULL are refused.
    if (type_ == SQLITE_FLOAT) {
      out = row_.get_double(col);
    } else if (type_ == SQLITE_INTEGER) {
      out = static_cast<double>(row_.get_int64(col));
    } else {
      wrong_type(col);
    }
  }

  void opt_u32(int col, std::optional<uint32_t>& out) {
    if (!check(col)) return;
    if (type_ == SQLITE_NULL) return out.reset();
    if (type_ != SQLITE_INTEGER) return wrong_type(col);
    const int64_t value = row_.get_int64(col);
    // The check is made on the 64-bit value before narrowing. 4294967295 passes, but 4294967296
    // would wrap to 0 in the cast, and -1 to 4294967295, so both are reported as errors.
    if (value < 0 || value > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
      error_ = DbError{SQLITE_MISMATCH, fmt::format("Integer {} is out of range at index {}, name: {}", value,
                                                    col, row_.column_name(col))};
      return;
    }
    out = static_cast<uint32_t>(value);
  }

  void flag(int col, bool& out) {
    if (!check(col)) return;
    if (type_ != SQLITE_INTEGER) return wrong_type(col);
    // Any integer other than 0 counts as true, so 2 is accepted like 1.
    out = row_.get_int64(col) != 0;
  }

 private:
  // False when an earlier column failed or the index is beyond the row; remembers the column's class.
  bool check(int col) {
    // Every reading method goes through here first, which is what makes the first error stick:
    // once it is set, no later column is read or can overwrite it.
    if (error_) return false;
    if (col < 0 || col >= row_.column_count()) {
      error_ = DbError{SQLITE_RANGE, fmt::format("Invalid column index: {}", col)};
      return false;
    }
    // The class is noted before the value is fetched, since fetching a value as another type may
    // convert it in SQLite and make its type unreliable.
    type_ = row_.column_type(col);
    return true;
  }

  void wrong_type(int col) { error_ = column_type_error(row_, col); }

  bool read_text(int col, std::string& out) {
    std::string value = row_.get_text(col);
    // SQLite does not verify that text is valid UTF-8, so it is checked here, before the bytes
    // reach a Job and from there the JSON.
    if (!util::is_valid_utf8(value)) {
      error_ = DbError{SQLITE_MISMATCH, fmt::format("Conversion error from type Text at index: {}, name: {}, "
                                                    "invalid utf-8 sequence",
                                                    col, row_.column_name(col))};
      return false;
    }
    out = std::move(value);
    return true;
  }

  const Statement& row_;
  std::optional<DbError> error_;
  int type_ = SQLITE_NULL;
};

// An absent value becomes an explicit null, so the key is still written and empty text remains a
// different answer from none.
util::Json opt(const std::optional<std::string>& value) {
  return value ? util::Json(*value) : util::Json(nullptr);
}

util::Json opt(const std::optional<int64_t>& value) {
  return value ? util::Json(*value) : util::Json(nullptr);
}

}  // namespace

// The indexes are a contract with the query: it must select these 22 columns in this order. A
// column added in the middle shifts all later ones, and a swap of two with the same type, such as
// 7 and 8, would go unnoticed by the type checks.
DbResult<Job> map_job_row(const Statement& row) {
  Job job;
  RowReader in(row);
  in.text(0, job.id);
  in.text(1, job.source_path);
  in.int64(2, job.size_bytes);
  in.text(3, job.status);
  in.real(4, job.progress);
  in.opt_text(5, job.error_code);
  in.opt_text(6, job.error_message);
  in.opt_int64(7, job.started_at);
  in.opt_int64(8, job.duration_ms);
  in.opt_int64(9, job.sample_rate);
  in.opt_int64(10, job.channels);
  in.opt_int64(11, job.bits_per_sample);
  in.int64(12, job.created_at);
  in.opt_text(13, job.stage);
  in.opt_int64(14, job.stage_started_at);
  in.opt_text(15, job.preset_id);
  in.opt_u32(16, job.speaker_count);
  in.opt_text(17, job.note);
  in.opt_text(18, job.note_color);
  in.opt_int64(19, job.recorded_at);
  in.flag(20, job.has_transcript);
  in.opt_int64(21, job.finished_at);
  // Fields after a failed column still hold their initial values, so the partly filled job is
  // dropped and only the error is returned.
  if (in.error()) return std::unexpected(*in.error());
  return job;
}

util::Json job_to_json(const Job& job) {
  util::Json out = util::Json::object();
  out["id"] = job.id;
  out["sourcePath"] = job.source_path;
  out["sizeBytes"] = job.size_bytes;
  out["status"] = job.status;
  // JSON has no form for NaN or infinity, so such a progress is written as null.
  out["progress"] = std::isfinite(job.progress) ? util::Json(job.progress) : util::Json(nullptr);
  out["errorCode"] = opt(job.error_code);
  out["errorMessage"] = opt(job.error_message);
  out["startedAt"] = opt(job.started_at);
  out["durationMs"] = opt(job.duration_ms);
  out["sampleRate"] = opt(job.sample_rate);
  out["channels"] = opt(job.channels);
  out["bitsPerSample"] = opt(job.bits_per_sample);
  out["createdAt"] = job.created_at;
  out["stage"] = opt(job.stage);
  out["stageStartedAt"] = opt(job.stage_started_at);
  out["presetId"] = opt(job.preset_id);
  out["speakerCount"] = job.speaker_count ? util::Json(*job.speaker_count) : util::Json(nullptr);
  out["note"] = opt(job.note);
  out["noteColor"] = opt(job.note_color);
  out["recordedAt"] = opt(job.recorded_at);
  out["hasTranscript"] = job.has_transcript;
  out["finishedAt"] = opt(job.finished_at);
  return out;
}

}  // namespace zaltrin::storage
