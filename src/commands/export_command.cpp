/*
 * Gathers what one job's export needs under the database lock, then writes the file from that copy
 * with the lock released. read_export serves both entry points and fills an ExportData. export_job
 * wraps the write in a staged answer that runs later on the output folder's lane, while
 * export_job_into writes before it returns.
 */
#include "commands/export_command.h"

#include "commands/call.h"
#include "commands/db_access.h"
#include "commands/job_detail.h"
#include "export/write_exports.h"
#include "search/segments_reader.h"
#include "storage/settings/settings_store.h"
#include "storage/transcripts/transcript.h"
#include "summarize/summary.h"
#include "worker/queue/job_state.h"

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

namespace {

// What an export writes, as the database holds it when the export is asked for.
struct ExportData {
  // The data is held by value, so the later write needs no database and does not see changes made
  // after the read.
  storage::Job job;
  std::vector<storage::Segment> segments;
  storage::Settings settings;
  std::optional<summarize::Summary> summary;
};

// A database error or an unknown id ends the read with an error; a stored transcript or summary
// that does not parse only leaves its part empty.
std::expected<ExportData, std::string> read_export(core::AppHandle& app, const std::string& id,
                                                   std::optional<bool> include_summary) {
  ExportData data;
  // The lock is held until the function returns, so the job, transcript, settings and summary are
  // read in one hold.
  ZTRY(db, lock_db(app.state()));
  ZTRY(found, db_text(worker::load_job_by_id(*db, id)));
  if (!found) return std::unexpected(JOB_NOT_FOUND);
  data.job = std::move(*found);
  ZTRY(stored, db_text(storage::load_segments_json(*db, id)));
  data.segments = segments_or_none(stored);
  data.settings = storage::load_settings(*db, app.app_data_dir());
  // The caller's choice wins over the setting: false with export_summary on skips the summary, and
  // an absent value with it on reads it. When skipped, data.summary stays empty.
  if (include_summary.value_or(data.settings.export_summary)) {
    ZTRY(stored_summary, db_text(summarize::load_summary_json(*db, id)));
    data.summary = summary_or_none(stored_summary);
  }
  return data;
}

}  // namespace

core::Staged export_job(core::AppHandle& app, const std::string& id, const std::string& format,
                        const std::string& lang, std::optional<bool> include_summary) {
  auto data = read_export(app, id, include_summary);
  // A failed read is answered straight away, and no write is queued.
  if (!data) return CommandResult(std::unexpected(std::move(data).error()));
  // Exports into one folder are written one after another, in the order asked, on the folder's lane.
  std::string folder = data->settings.output_dir;
  // The list of looks starts empty and gets its single entry below; the error given here is the
  // answer once EXPORT_BOUND has passed.
  core::FolderLooks write{{}, EXPORT_BOUND, std::unexpected(std::string(EXPORT_NOT_ANSWERED)), true};
  // The closure takes over all of data, so nothing after this line may read it; the lane's folder
  // was copied out beforehand.
  write.looks.push_back({std::move(folder), "", [data = std::move(*data), format, lang]() -> CommandResult {
                           ZTRY(path, exports::write_exports({data.settings, data.job, data.segments,
                                                              data.summary, format, lang}));
                           return path;
                         }});
  return write;
}

}  // namespace zaltrin::commands

namespace zaltrin::commands {

// An absent include_summary is passed on, so the setting export_summary decides.
std::expected<std::string, std::string> export_job_into(core::AppHandle& app, const std::string& id,
                                                        const std::string& format, const std::string& lang,
                                                        const std::string& output_dir) {
  ZTRY(data, read_export(app, id, std::nullopt));
  // This changes only the local copy of the settings; the stored output folder stays as it is.
  data.settings.output_dir = output_dir;
  return exports::write_exports({data.settings, data.job, data.segments, data.summary, format, lang});
}

}  // namespace zaltrin::commands
