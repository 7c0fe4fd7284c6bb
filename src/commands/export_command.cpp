#include "commands/export_command.h"

#include "commands/call.h"
#include "commands/db_access.h"
#include "commands/job_detail.h"
#include "export/write_exports.h"
#include "search/segments_reader.h"
#include "storage/settings_store.h"
#include "storage/transcript.h"
#include "summarize/summary.h"
#include "worker/job_state.h"

namespace zaltrin::commands {
namespace {

// A transcript that does not parse exports as none.
std::vector<storage::Segment> segments_or_none(const std::optional<std::string>& stored) {
  if (!stored) return {};
  auto parsed = search::parse_segments(*stored);
  return parsed ? std::move(*parsed) : std::vector<storage::Segment>{};
}

// A summary that does not parse exports as none.
std::optional<summarize::Summary> summary_or_none(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  auto parsed = summarize::deserialize_summary(*stored);
  return parsed ? std::optional<summarize::Summary>(std::move(*parsed)) : std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> run_export_job(core::AppHandle& app, const std::string& id,
                                                       const std::string& format, const std::string& lang,
                                                       std::optional<bool> include_summary) {
  storage::Job job;
  std::vector<storage::Segment> segments;
  storage::Settings settings;
  std::optional<summarize::Summary> summary;
  {
    ZTRY(db, lock_db(app.state()));
    ZTRY(found, db_text(worker::load_job_by_id(*db, id)));
    if (!found) return std::unexpected(JOB_NOT_FOUND);
    job = std::move(*found);
    ZTRY(stored, db_text(storage::load_segments_json(*db, id)));
    segments = segments_or_none(stored);
    settings = storage::load_settings(*db, app.app_data_dir());
    if (include_summary.value_or(settings.export_summary)) {
      ZTRY(stored_summary, db_text(summarize::load_summary_json(*db, id)));
      summary = summary_or_none(stored_summary);
    }
  }
  return exports::write_exports({settings, job, segments, summary, format, lang});
}

CommandResult export_job(core::AppHandle& app, const std::string& id, const std::string& format,
                         const std::string& lang, std::optional<bool> include_summary) {
  ZTRY(path, run_export_job(app, id, format, lang, include_summary));
  return path;
}

}  // namespace zaltrin::commands
