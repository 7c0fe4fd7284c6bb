#pragma once
// When a recording was made: the Broadcast Wave origination date and time when the file carries a
// `bext` chunk, otherwise the file's modification time. Every job keeps it in jobs.recorded_at.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/app_handle.h"
#include "worker/upkeep/job_files_backfill.h"

namespace zaltrin::worker {

// Unix milliseconds, or none when neither source gives a time. Never fails, and never waits on the file:
// only a regular file is read (a named pipe under the name gives its modification time, unread).
//
// The first 64 KiB of the file are searched for the bytes "bext" (the chunk structure is not walked);
// the 10-byte OriginationDate at +328 and the 8-byte OriginationTime at +338, trimmed, must parse as
// "%Y-%m-%d %H:%M:%S" and are taken as local time. Otherwise the modification time, when it is not
// before 1970.
[[nodiscard]] std::optional<int64_t> recording_time_ms(std::string_view path);

// Parses "yyyy-mm-dd hh:mm:ss" as a local date and time of the computer's time zone; none when the
// text does not parse or the time does not exist.
[[nodiscard]] std::optional<int64_t> local_date_time_ms(std::string_view text);

// The jobs that the back-fill takes at a time: one short hold of db reads them, one transaction writes
// their times.
inline constexpr size_t RECORDED_AT_BATCH = JOB_FILES_BATCH;

// Thread body run once at start: fills recorded_at of every job that has none, RECORDED_AT_BATCH jobs at a
// time in row order (worker/upkeep/job_files_backfill.h), letting go of db between them, so commands and the
// worker get in, and reading no file while it is held; each time only to a row that still has none and
// names the same file. `before_reading` runs before each batch's files are read, for tests. Writes no log
// line and sends no event.
void backfill_recorded_at(core::AppHandle& app, const std::function<void()>& before_reading = {});

}  // namespace zaltrin::worker
