/*
 * Gathers a job, its segments and an optional summary into one JSON object, whose text is either
 * returned or passed on to be written to a file, with absent values kept as null so that the
 * top-level keys are the same in each export.
 */
#include "export/json_export.h"

#include "util/files.h"
#include "util/json_reader.h"

namespace zaltrin::exports {
namespace {

util::Json optional_integer(const std::optional<int64_t>& value) {
  // Tests whether a value is held, not whether it is nonzero: a stored 0 is written as 0, and only
  // an empty optional gives null.
  return value ? util::Json(*value) : util::Json(nullptr);
}

util::Json summary_object(const summarize::Summary& summary) {
  util::Json object = util::Json::object();
  object["headline"] = summary.headline;
  object["summary"] = summary.summary;
  object["key_points"] = summary.key_points;
  object["people"] = summary.people;
  object["follow_ups"] = summary.follow_ups;
  return object;
}

}  // namespace

std::string json_export_text(const storage::Job& job, const std::vector<storage::Segment>& segments,
                             const std::optional<summarize::Summary>& summary) {
  util::Json root = util::Json::object();
  root["file"] = job.source_path;
  root["createdAt"] = job.created_at;
  root["durationMs"] = optional_integer(job.duration_ms);
  root["sampleRate"] = optional_integer(job.sample_rate);
  root["channels"] = optional_integer(job.channels);
  root["bitsPerSample"] = optional_integer(job.bits_per_sample);
  // A summary whose fields are all empty still gives an object; null means there is no summary.
  root["summary"] = summary ? summary_object(*summary) : util::Json(nullptr);
  root["segments"] = storage::segments_to_json(segments);
  // The library's default error handler throws on ill-formed UTF-8; the false leaves non-ASCII
  // characters unescaped.
  return root.dump(2, ' ', false, util::Json::error_handler_t::replace);
}

std::expected<void, std::string> write_json_export(const std::filesystem::path& path, const storage::Job& job,
                                                   const std::vector<storage::Segment>& segments,
                                                   const std::optional<summarize::Summary>& summary) {
  return util::write_whole_file(path, json_export_text(job, segments, summary));
}

}  // namespace zaltrin::exports
