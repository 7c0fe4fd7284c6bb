#pragma once
// Speaker edits on a job's transcript, with the one step of undo that every change to a transcript shares
// (commands/transcript_change.h): each reads the stored transcript, rewrites it whole and rebuilds the
// job's search chunks under one hold of the database lock.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/transcript_change.h"
#include "core/app_state.h"
#include "storage/transcripts/segment.h"

namespace zaltrin::commands {

inline constexpr const char* NO_SEGMENTS_IN_RANGE = "no segments in range";

// The number of a numbered label: "speaker_", at most one "+", then decimal digits of a value that fits
// 32 bits unsigned ("speaker_00" is 0, "speaker_+7" is 7). None for every other label.
std::optional<uint32_t> numbered_label(std::string_view label);

// "speaker_{:02}" of one more than the largest numbered label of the segments (counted in 64 bits, so
// that "speaker_4294967295" is followed by "speaker_4294967296"); "speaker_00" when there is none.
std::string new_speaker_label(const std::vector<storage::Segment>& segments);

// Every segment labelled `from` gets `to`; nothing is renumbered.
[[nodiscard]] CommandResult rename_speaker(core::AppState& state, const std::string& id,
                                           const std::string& from, const std::string& to);

// Every segment labelled `from` gets `into`, then the "speaker_" labels are renumbered from 00 in order
// of first appearance. Equal labels: nothing is read, written or remembered.
[[nodiscard]] CommandResult merge_speakers(core::AppState& state, const std::string& id,
                                           const std::string& from, const std::string& into);

// The segments lying wholly inside [start_ms, end_ms] get the speaker, or a new numbered label when
// none is given; "no segments in range" when none lies there.
[[nodiscard]] std::expected<void, std::string> apply_speaker_assignment(
    core::AppState& state, const std::string& id, int64_t start_ms, int64_t end_ms,
    const std::optional<std::string>& speaker);
[[nodiscard]] CommandResult assign_speaker(core::AppState& state, const std::string& id, int64_t start_ms,
                                           int64_t end_ms, const std::optional<std::string>& speaker);

// Restores the text from before the latest change to a transcript, of its speakers or its text, when that
// change was to this job: true; false when the entry is empty or belongs to another job. A failed write
// keeps the entry for another try.
[[nodiscard]] CommandResult undo_speaker_change(core::AppState& state, const std::string& id);

}  // namespace zaltrin::commands
