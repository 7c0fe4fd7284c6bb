#pragma once
// What the queue list and the players set and read on a job: the note, the wanted number of speakers,
// the playback position, the recording's file (allowed to the page's asset scope) and the waveform.
// Updates of an id that names no job change nothing and answer null.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "core/app_handle.h"

namespace zaltrin::commands {

inline constexpr const char* DEFAULT_NOTE_COLOR = "amber";
inline constexpr uint32_t MAX_SPEAKER_COUNT = 20;
inline constexpr const char* FILE_MISSING = "file_missing";

// The note trimmed of Unicode white space; an empty or absent note clears note and colour, otherwise
// the colour is stored as given or "amber".
[[nodiscard]] CommandResult set_job_note(core::AppState& state, const std::string& id,
                                         const std::optional<std::string>& note,
                                         const std::optional<std::string>& color);

// 0 to 20 is stored; anything else, or none, stores NULL (automatic).
[[nodiscard]] CommandResult set_job_speaker_count(core::AppState& state, const std::string& id,
                                                  std::optional<uint32_t> count);

// The stored position in milliseconds; 0 for an unknown id.
[[nodiscard]] CommandResult playback_position(core::AppState& state, const std::string& id);
[[nodiscard]] CommandResult save_playback_position(core::AppState& state, const std::string& id,
                                                   int64_t position_ms);

// Checks that the job's recording exists and lets the page's player read it; answers its path's text
// (util::path_text, one for each file), by which the asset scope serves it. The job is read here, the
// recording looked at on its lane.
[[nodiscard]] core::Staged audio_source(core::AppHandle& app, const std::string& id);

// The stored waveform, answered here; or one computed on the recording's lane (with no lock held) and
// stored; null when the job is unknown or its recording cannot be measured.
[[nodiscard]] core::Staged job_waveform(core::AppState& state, const std::string& id);

}  // namespace zaltrin::commands
