#include "commands/player_commands.h"

#include <algorithm>

#include "audio/waveform.h"
#include "commands/call.h"
#include "commands/db_access.h"
#include "commands/job_detail.h"
#include "util/paths.h"
#include "util/unicode_text.h"
#include "worker/queue/job_state.h"

namespace zaltrin::commands {
namespace {

// Runs one UPDATE of a job under the lock; the number of changed rows is not looked at.
template <class... Args>
CommandResult run_update(core::AppState& state, std::string_view sql, const Args&... args) {
  ZTRY(db, lock_db(state));
  ZTRY(changed, db_text(db->execute(sql, args...)));
  (void)changed;
  return nullptr;
}

util::Json bytes_to_json(const std::vector<uint8_t>& bytes) {
  util::Json array = util::Json::array();
  for (uint8_t value : bytes) array.push_back(value);
  return array;
}

}  // namespace

CommandResult set_job_note(core::AppState& state, const std::string& id,
                           const std::optional<std::string>& note, const std::optional<std::string>& color) {
  std::optional<std::string> stored_note;
  std::optional<std::string> stored_color;
  if (note) {
    if (auto trimmed = util::trim_unicode(*note); !trimmed.empty()) {
      stored_note = std::string(trimmed);
      stored_color = color.value_or(DEFAULT_NOTE_COLOR);
    }
  }
  return run_update(state, "UPDATE jobs SET note = ?1, note_color = ?2 WHERE id = ?3", stored_note,
                    stored_color, id);
}

CommandResult set_job_speaker_count(core::AppState& state, const std::string& id,
                                    std::optional<uint32_t> count) {
  if (count && *count > MAX_SPEAKER_COUNT) count.reset();
  return run_update(state, "UPDATE jobs SET speaker_count = ?1 WHERE id = ?2", count, id);
}

CommandResult playback_position(core::AppState& state, const std::string& id) {
  ZTRY(db, lock_db(state));
  ZTRY(stmt, db_text(db->prepare("SELECT position_ms FROM jobs WHERE id = ?1")));
  stmt.bind(1, id);
  ZTRY(row, db_text(stmt.step()));
  return row ? stmt.get_int64(0) : int64_t{0};
}

CommandResult save_playback_position(core::AppState& state, const std::string& id, int64_t position_ms) {
  return run_update(state, "UPDATE jobs SET position_ms = ?1 WHERE id = ?2",
                    std::max<int64_t>(position_ms, 0), id);
}

namespace {

// The recording of the job, read under the lock; none for an unknown id.
std::expected<std::optional<std::string>, std::string> recording_of(core::AppState& state,
                                                                    const std::string& id) {
  ZTRY(db, lock_db(state));
  ZTRY(job, db_text(worker::load_job_by_id(*db, id)));
  if (!job) return std::nullopt;
  return std::move(job->source_path);
}

// The stored waveform, or none; an error of the database as its text.
std::expected<std::optional<std::vector<uint8_t>>, std::string> stored_waveform(core::AppState& state,
                                                                                const std::string& id) {
  ZTRY(db, lock_db(state));
  return db_text(audio::load_waveform(*db, id));
}

}  // namespace

core::Staged audio_source(core::AppHandle& app, const std::string& id) {
  auto source_path = recording_of(app.state(), id);
  if (!source_path) return CommandResult(std::unexpected(std::move(source_path).error()));
  if (!*source_path) return CommandResult(std::unexpected(JOB_NOT_FOUND));
  // The recording is looked at with the database free, on its lane, as every reader of a recording does.
  return core::FolderWork{**source_path, "audio_source", [&app, path = **source_path]() -> CommandResult {
                            if (!util::path_exists(path)) return std::unexpected(FILE_MISSING);
                            app.allow_asset_file(path);
                            // The page knows the path as its text; the scope serves the file by it.
                            return util::path_text(path);
                          }};
}

core::Staged job_waveform(core::AppState& state, const std::string& id) {
  auto stored = stored_waveform(state, id);
  if (!stored) return CommandResult(std::unexpected(std::move(stored).error()));
  if (*stored) return CommandResult(bytes_to_json(**stored));
  auto source_path = recording_of(state, id);
  if (!source_path) return CommandResult(std::unexpected(std::move(source_path).error()));
  if (!*source_path) return CommandResult(nullptr);
  // Reading the recording takes a while, and may wait on its share: no lock is held meanwhile, and the
  // other calls on the share do not wait behind it.
  core::FolderWork read{
      **source_path, "job_waveform " + id, [&state, id, path = **source_path]() -> CommandResult {
        const std::vector<uint8_t> waveform = audio::compute_waveform(path);
        if (waveform.empty()) return nullptr;
        if (auto db = lock_db(state)) {
          (void)audio::store_waveform(**db, id, waveform);  // the next call computes it again
        } else {
          return std::unexpected(std::move(db).error());
        }
        return bytes_to_json(waveform);
      }};
  read.long_read = true;
  return read;
}

}  // namespace zaltrin::commands
