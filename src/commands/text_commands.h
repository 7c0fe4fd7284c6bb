#pragma once
// Corrections of a job's recognised text: segments edited in place and a literal replace across the
// whole transcript. Each is one change to the transcript, with the undo that every change shares
// (commands/transcript_change.h); times and speakers stay as they are.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "core/app_state.h"
#include "util/json_reader.h"

namespace zaltrin::commands {

// The answer when a segment's text is no longer what the window read.
inline constexpr const char* TRANSCRIPT_CHANGED = "The transcript changed; open it again";
// The most characters a segment's text may have after a change.
inline constexpr size_t SEGMENT_TEXT_MAX_CHARS = 100'000;

// The text of the segment at `index` (its place in the stored list) goes from `from` to `to`.
struct SegmentEdit {
  uint64_t index = 0;
  std::string from;
  std::string to;

  bool operator==(const SegmentEdit&) const = default;
};

// The `edits` argument: a list of {"index", "from", "to"} objects (other keys are skipped).
[[nodiscard]] util::JsonResult<std::vector<SegmentEdit>> segment_edits_from_json(const util::Json& value);

// Sets each listed segment's text from `from` to `to`, trimmed, all or none, as one change; an empty
// `to` removes the segment. Refused, with nothing changed, when a segment's text is no longer `from`
// (TRANSCRIPT_CHANGED), when an index lies outside the list or is given twice, when a text would pass
// SEGMENT_TEXT_MAX_CHARS, for an unknown job and for a job without a transcript. Edits that change
// nothing store nothing and take no undo step. Answers null.
[[nodiscard]] CommandResult edit_segments(core::AppState& state, const std::string& id,
                                          const std::vector<SegmentEdit>& edits);

// The segments [first, first + count) of the stored list.
struct SegmentSpan {
  uint64_t first = 0;
  uint64_t count = 0;
};

// How a literal find matches (util/text_replace.h), and where: every segment, or those of the span.
struct LiteralOptions {
  bool match_case = false;
  bool whole_words = false;
  std::optional<SegmentSpan> within;
};

// Replaces `find`, taken literally, in every segment's text (or the span's), as one change; a segment
// left blank goes. Answers the number of replacements; 0 changes nothing and takes no undo step. An empty
// `find`, a span outside the list and a segment that would pass SEGMENT_TEXT_MAX_CHARS are refused. The
// window's Replace (a paragraph's segments) and Replace all both come here: one rule for both.
[[nodiscard]] CommandResult replace_in_transcript(core::AppState& state, const std::string& id,
                                                  const std::string& find, const std::string& replace,
                                                  const LiteralOptions& how);

// Where replace_in_transcript would replace `find`: [{"index", "count"}] for each segment (of the span)
// with a match, in order. Reads only; refused as replace_in_transcript is.
[[nodiscard]] CommandResult count_in_transcript(core::AppState& state, const std::string& id,
                                                const std::string& find, const LiteralOptions& how);

}  // namespace zaltrin::commands
