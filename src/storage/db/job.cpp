#include "storage/db/job.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "storage/db/row_reader.h"
#include "storage/files/long_path.h"
#include "util/unicode_text.h"

namespace zaltrin::storage {
namespace {

constexpr size_t JOB_KEYS = 24;

util::Json opt(const std::optional<std::string>& value) {
  return value ? util::Json(*value) : util::Json(nullptr);
}

// A text that may hold a path or a file name, which are bytes: shown with what is not UTF-8 replaced.
util::Json shown(const std::optional<std::string>& value) {
  return value ? util::Json(util::utf8_lossy(*value)) : util::Json(nullptr);
}

util::Json opt(const std::optional<int64_t>& value) {
  return value ? util::Json(*value) : util::Json(nullptr);
}

}  // namespace

DbResult<Job> map_job_row(const Statement& row) {
  Job job;
  RowReader in(row);
  in.text(0, job.id);
  in.bytes(1, job.source_path);
  in.int64(2, job.size_bytes);
  in.text(3, job.status);
  in.real(4, job.progress);
  in.opt_text(5, job.error_code);
  in.opt_bytes(6, job.error_message);  // it may quote a path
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
  in.opt_bytes(22, job.source_name);
  in.opt_int64(23, job.edited_at);
  if (in.error()) return std::unexpected(*in.error());
  return job;
}

util::Json job_to_json(const Job& job) {
  util::Json out = util::Json::object();
  // Room for every key at once, so the object is not moved as its keys go in: a list of many jobs is built
  // with less work and takes less memory.
  out.get_ref<util::Json::object_t&>().reserve(JOB_KEYS);
  out["id"] = job.id;
  out["sourcePath"] = util::utf8_lossy(job.source_path);
  out["sizeBytes"] = job.size_bytes;
  out["status"] = job.status;
  out["progress"] = std::isfinite(job.progress) ? util::Json(job.progress) : util::Json(nullptr);
  out["errorCode"] = opt(job.error_code);
  out["errorMessage"] = shown(job.error_message);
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
  out["sourceName"] = shown(job.source_name);
  out["editedAt"] = opt(job.edited_at);
  return out;
}

std::string job_name(std::string_view source_path, const std::optional<std::string>& source_name) {
  return source_name ? util::utf8_lossy(*source_name) : file_name_text(source_path);
}

}  // namespace zaltrin::storage
