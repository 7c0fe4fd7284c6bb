/*
 * Turns a job and its stored segments into the pieces that an export prints. group_paragraphs
 * folds the segments, in the order given, into paragraphs, while speaker_display_names goes over
 * the same segments and numbers their "speaker_" labels; speaker_display_name then looks a
 * paragraph's label up in that map. Paragraph labels and map keys are views into the segments, so
 * the segments must outlive both. Facts and times of the recording are formatted apart from this.
 */
#include "export/content.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "export/naming.h"

namespace zaltrin::exports {
namespace {

constexpr std::string_view NUMBERED_PREFIX = "speaker_";

// Two missing labels count as the same speaker; a missing label does not match a present one.
bool same_speaker(const std::optional<std::string_view>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// Differences of stored times can pass the 64-bit range at the extremes; they are taken wider.
bool joins(const Paragraph& paragraph, const storage::Segment& segment) {
  // An overlapping segment gives a negative gap, which passes. For a paragraph from 0 to 14000 ms
  // and a segment from 14500 to 15200 ms, the gap of 500 fits but the span of 15200 is over 15000,
  // so a new paragraph begins.
  const __int128 gap = static_cast<__int128>(segment.start_ms) - paragraph.end_ms;
  const __int128 span = static_cast<__int128>(segment.end_ms) - paragraph.start_ms;
  return gap <= PARAGRAPH_MAX_GAP_MS && span <= PARAGRAPH_MAX_SPAN_MS &&
         same_speaker(paragraph.speaker, segment.speaker);
}

void append_text(std::string& text, const std::string& more) {
  if (more.empty()) return;
  if (!text.empty()) text.push_back(' ');
  text.append(more);
}

// The sample rate in kHz in its shortest exact decimal form, never with an exponent: 44.1, 16, 11.025.
std::string kilohertz(int64_t sample_rate) {
  std::array<char, 400> buffer{};
  const double khz = static_cast<double>(sample_rate) / 1000.0;
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), khz, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", khz);
  return std::string(buffer.data(), end);
}

std::string channels_text(int64_t channels) {
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  return fmt::format("{} ch", channels);
}

}  // namespace

std::vector<Paragraph> group_paragraphs(const std::vector<storage::Segment>& segments) {
  std::vector<Paragraph> paragraphs;
  for (const auto& segment : segments) {
    if (!paragraphs.empty() && joins(paragraphs.back(), segment)) {
      Paragraph& last = paragraphs.back();
      append_text(last.text, segment.text);
      last.end_ms = segment.end_ms;
      continue;
    }
    std::optional<std::string_view> speaker;
    if (segment.speaker) speaker = *segment.speaker;
    paragraphs.push_back({segment.text, segment.start_ms, segment.end_ms, speaker});
  }
  return paragraphs;
}

SpeakerNames speaker_display_names(const std::vector<storage::Segment>& segments,
                                   const ExportLabels& labels) {
  SpeakerNames names;
  for (const auto& segment : segments) {
    if (!segment.speaker || !segment.speaker->starts_with(NUMBERED_PREFIX)) continue;
    if (names.contains(*segment.speaker)) continue;
    // The size is read before the insertion, so it counts the labels named earlier: speaker_4,
    // Anna, speaker_1, speaker_4 give speaker_4 the number 1 and speaker_1 the number 2. The
    // dereference relies on the prefix test above, the same one numbered_speaker_name makes.
    names.emplace(*segment.speaker, *numbered_speaker_name(*segment.speaker, names.size(), labels));
  }
  return names;
}

std::optional<std::string> numbered_speaker_name(std::string_view label, size_t numbered_before,
                                                 const ExportLabels& labels) {
  if (!label.starts_with(NUMBERED_PREFIX)) return std::nullopt;
  return fmt::format("{} {}", labels.speaker, numbered_before + 1);
}

std::optional<std::string_view> speaker_display_name(std::optional<std::string_view> label,
                                                     const SpeakerNames& names) {
  if (!label) return std::nullopt;
  // The result views either a string held in the map or the caller's own label, so both must
  // outlive it.
  if (auto found = names.find(*label); found != names.end()) return found->second;
  return label;
}

std::vector<std::string> export_meta_lines(const storage::Job& job, const ExportLabels& labels) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("{}: {}", labels.date, export_date(job.created_at)));
  if (job.duration_ms)
    lines.push_back(fmt::format("{}: {}", labels.duration, export_clock(*job.duration_ms)));
  std::vector<std::string> parts;
  if (job.sample_rate) parts.push_back(fmt::format("{} kHz", kilohertz(*job.sample_rate)));
  if (job.bits_per_sample) parts.push_back(fmt::format("{} bit", *job.bits_per_sample));
  if (job.channels) parts.push_back(channels_text(*job.channels));
  if (!parts.empty()) lines.push_back(fmt::format("{}: {}", labels.format, fmt::join(parts, ", ")));
  return lines;
}

std::string export_clock(int64_t ms) {
  // Parts of a second are cut off, not rounded: 59,999 ms gives 00:59. For 3,725,000 ms there are
  // 3725 seconds, 1 hour, (3725 - 3600) / 60 = 2 minutes and 3725 - 62 * 60 = 5 seconds: 1:02:05.
  const int64_t total_seconds = ms / 1000;
  const int64_t hours = ms / 3'600'000;
  const int64_t minutes = (total_seconds - hours * 3600) / 60;
  const int64_t seconds = total_seconds - (ms / 60'000) * 60;
  if (ms < 3'600'000) return fmt::format("{:02}:{:02}", minutes, seconds);
  return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
}

}  // namespace zaltrin::exports
