#pragma once
// The 400 loudness bars the player draws for a recording: the peak of a 32 ms stretch at each of 400
// evenly spaced points, found with coarse seeks instead of decoding the whole file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/database.h"

namespace zaltrin::core {
class AppHandle;
}

namespace zaltrin::audio {

inline constexpr size_t WAVEFORM_POINTS = 400;

// 400 bytes (peak 0.0..1.0 scaled onto 0..255), or empty when the file cannot be measured (it cannot be
// opened, has no audio track, no time base, frame count or sample rate, no decoder, or a seek fails).
std::vector<uint8_t> compute_waveform(const std::filesystem::path& path);

// The stored waveform ("SELECT waveform FROM jobs WHERE id = ?1"): its bytes, whatever their number;
// none when the column is NULL or no job has the id; an error when the column holds something other
// than a blob. The caller holds the database lock.
[[nodiscard]] storage::DbResult<std::optional<std::vector<uint8_t>>> load_waveform(storage::Database& db,
                                                                                   std::string_view job_id);

// "UPDATE jobs SET waveform = ?1 WHERE id = ?2". The caller holds the database lock; every caller
// ignores a failure.
[[nodiscard]] storage::DbResult<int64_t> store_waveform(storage::Database& db, std::string_view job_id,
                                                        std::span<const uint8_t> waveform);

struct WaveformJob {
  std::string job_id;
  std::filesystem::path path;  // the stored recording
};

// Thread body, started by the import for the jobs it added: computes each waveform in list order and
// stores the ones that are not empty, WAVEFORMS_PER_TRANSACTION to a transaction under a short hold of
// the database lock (skipped when the lock is poisoned).
inline constexpr size_t WAVEFORMS_PER_TRANSACTION = 16;
void backfill_waveforms(core::AppHandle& app, std::vector<WaveformJob> jobs);

}  // namespace zaltrin::audio
