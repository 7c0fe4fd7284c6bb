#pragma once
// What the text, Markdown and DOCX exports show of a job: the transcript grouped into paragraphs,
// speaker labels turned into display names, the lines of facts about the recording, and clock texts.
// Pure functions of their inputs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "export/labels.h"
#include "storage/db/job.h"
#include "storage/transcripts/segment.h"

namespace zaltrin::exports {

// Consecutive segments join one paragraph while the pause before the next is at most this long, ...
inline constexpr int64_t PARAGRAPH_MAX_GAP_MS = 1500;
// ... the paragraph would not reach past this length from its start, and the speaker stays the same.
inline constexpr int64_t PARAGRAPH_MAX_SPAN_MS = 15000;

struct Paragraph {
  std::string text;  // the segments' texts joined with one space
  int64_t start_ms = 0;
  int64_t end_ms = 0;                       // the end of the last segment joined
  std::optional<std::string_view> speaker;  // a view of the segments' label

  bool operator==(const Paragraph&) const = default;
};

// Raw "speaker_…" label -> "Speaker N", numbered in order of first appearance.
using SpeakerNames = std::unordered_map<std::string_view, std::string>;

// One pass over the segments in stored order; the paragraphs view the segments' labels.
std::vector<Paragraph> group_paragraphs(const std::vector<storage::Segment>& segments);

SpeakerNames speaker_display_names(const std::vector<storage::Segment>& segments, const ExportLabels& labels);

// The display name of a numbered label met after `numbered_before` other numbered labels ("Speaker N"), as
// speaker_display_names names it; none for any other label. It names labels as they come, one pass.
std::optional<std::string> numbered_speaker_name(std::string_view label, size_t numbered_before,
                                                 const ExportLabels& labels);

// No label: none; a numbered label: its display name; any other label (a name the user gave) as it is.
std::optional<std::string_view> speaker_display_name(std::optional<std::string_view> label,
                                                     const SpeakerNames& names);

// "Date: …", then "Duration: …" and "Format: …" when the job has those facts.
std::vector<std::string> export_meta_lines(const storage::Job& job, const ExportLabels& labels);

// "MM:SS" below an hour, "H:MM:SS" from an hour on.
std::string export_clock(int64_t ms);

}  // namespace zaltrin::exports
