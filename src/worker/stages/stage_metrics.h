#pragma once
// How fast recognition and diarization run on this computer: a real-time factor (seconds of work per
// second of audio) per configuration, in table stage_metrics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/database.h"

namespace zaltrin::worker {

// "asr:<engine>:<hardware>:<mode>:t<threads>", e.g. asr:whisper-turbo-q5:vulkan:par:t4.
std::string asr_metric_key(std::string_view engine, std::string_view hardware, std::string_view mode,
                           uint32_t threads);
// "diarize:<hardware>:<mode>:t<threads>", e.g. diarize:cpu:seq:t4.
std::string diarize_metric_key(std::string_view hardware, std::string_view mode, uint32_t threads);

// The stored factor of the key ("SELECT rtf FROM stage_metrics WHERE key = ?1"); none when there is no
// row, the value is not a number, or anything fails. The caller holds the database lock.
[[nodiscard]] std::optional<double> stage_rtf(storage::Database& db, std::string_view key);

// Folds a measured value into the stored factor: the running mean of the first four values, then an
// exponential average that moves a fifth of the way. Invalid values and every error are dropped.
// The caller holds the database lock.
void update_stage_metric(storage::Database& db, std::string_view key, double value);

}  // namespace zaltrin::worker
