/*
 * Turns a job, its transcript segments and an optional summary into one string, as plain text or
 * as Markdown, and hands that string to the file writer, whose result goes back to the caller as
 * it is. Both exports run in the same order: the job's meta lines, the summary if there is one,
 * then the transcript grouped into paragraphs, or the no-speech label when there are no segments.
 * The helpers append through an iterator onto the caller's string, so the order of the calls is
 * the order of the output.
 */
#include "export/text_writers.h"

#include <fmt/format.h>

#include <iterator>

#include "export/content.h"
#include "util/files.h"

namespace zaltrin::exports {
namespace {

using Out = std::back_insert_iterator<std::string>;

// Out is passed by value, yet each copy appends to the same string, so the iterator that format_to
// returns can be dropped. No blank line follows the last item; the caller adds one where it needs
// it.
void append_items(Out out, const std::vector<std::string>& items) {
  for (const auto& item : items) fmt::format_to(out, "- {}\n", item);
}

void append_plain_summary(Out out, const summarize::Summary& summary, const ExportLabels& labels) {
  fmt::format_to(out, "{}:\n", labels.summary);
  if (!summary.headline.empty()) fmt::format_to(out, "{}\n", summary.headline);
  if (!summary.summary.empty()) fmt::format_to(out, "{}\n", summary.summary);
  // Each section from here on brings its own blank line before it, so an empty one leaves no gap:
  // with only people present, the label line is followed by one blank line and the people line.
  if (!summary.key_points.empty()) {
    fmt::format_to(out, "\n{}:\n", labels.key_points);
    append_items(out, summary.key_points);
  }
  if (!summary.people.empty())
    fmt::format_to(out, "\n{}: {}\n", labels.mentioned, fmt::join(summary.people, ", "));
  if (!summary.follow_ups.empty()) {
    fmt::format_to(out, "\n{}:\n", labels.agreements);
    append_items(out, summary.follow_ups);
  }
  // Sets the summary off from the first paragraph, since no section above ends with a blank line.
  fmt::format_to(out, "\n");
}

// The level is the count of '#' signs, so 2 gives "## " and the text; it must not be negative, as
// the cast would turn it into a huge length.
void append_heading(Out out, int level, std::string_view text) {
  fmt::format_to(out, "{} {}\n\n", std::string(static_cast<size_t>(level), '#'), text);
}

// Unlike the plain form, each block here ends with its own blank line, so whichever comes next
// starts a new Markdown block.
void append_markdown_summary(Out out, const summarize::Summary& summary, const ExportLabels& labels) {
  append_heading(out, 2, labels.summary);
  if (!summary.headline.empty()) fmt::format_to(out, "**{}**\n\n", summary.headline);
  if (!summary.summary.empty()) fmt::format_to(out, "{}\n\n", summary.summary);
  if (!summary.key_points.empty()) {
    append_heading(out, 3, labels.key_points);
    append_items(out, summary.key_points);
    // Without this blank line Markdown would read the people line below as a continuation of the
    // last list item.
    fmt::format_to(out, "\n");
  }
  if (!summary.people.empty()) {
    fmt::format_to(out, "**{}:** {}\n\n", labels.mentioned, fmt::join(summary.people, ", "));
  }
  if (!summary.follow_ups.empty()) {
    append_heading(out, 3, labels.agreements);
    append_items(out, summary.follow_ups);
    fmt::format_to(out, "\n");
  }
}

}  // namespace

std::string plain_text_export(const storage::Job& job, const std::vector<storage::Segment>& segments,
                              const std::optional<summarize::Summary>& summary, const ExportLabels& labels) {
  // Worked out once from all segments, then looked up for each paragraph.
  const SpeakerNames names = speaker_display_names(segments, labels);
  std::string text;
  Out out(text);
  for (const auto& line : export_meta_lines(job, labels)) fmt::format_to(out, "{}\n", line);
  fmt::format_to(out, "\n");
  if (summary) append_plain_summary(out, *summary, labels);
  for (const auto& paragraph : group_paragraphs(segments)) {
    const auto name = speaker_display_name(paragraph.speaker, names);
    // Without a name both the name and ": " become empty, leaving the clock in brackets, a blank
    // and the text.
    fmt::format_to(out, "[{}] {}{}{}\n", export_clock(paragraph.start_ms), name ? *name : "",
                   name ? ": " : "", paragraph.text);
  }
  if (segments.empty()) fmt::format_to(out, "{}\n", labels.no_speech);
  return text;
}

std::string markdown_export(const storage::Job& job, const std::vector<storage::Segment>& segments,
                            const std::optional<summarize::Summary>& summary, const ExportLabels& labels,
                            std::string_view title) {
  const SpeakerNames names = speaker_display_names(segments, labels);
  std::string text;
  Out out(text);
  append_heading(out, 1, title);
  for (const auto& line : export_meta_lines(job, labels)) fmt::format_to(out, "- {}\n", line);
  // Ends the list of meta lines before the next heading.
  fmt::format_to(out, "\n");
  if (summary) append_markdown_summary(out, *summary, labels);
  append_heading(out, 2, labels.transcript);
  for (const auto& paragraph : group_paragraphs(segments)) {
    const std::string clock = export_clock(paragraph.start_ms);
    if (const auto name = speaker_display_name(paragraph.speaker, names)) {
      fmt::format_to(out, "**{} · {}** — {}\n\n", clock, *name, paragraph.text);
    } else {
      fmt::format_to(out, "**{}** — {}\n\n", clock, paragraph.text);
    }
  }
  if (segments.empty()) fmt::format_to(out, "{}\n", labels.no_speech);
  return text;
}

std::expected<void, std::string> write_plain_text(const std::filesystem::path& path, const storage::Job& job,
                                                  const std::vector<storage::Segment>& segments,
                                                  const std::optional<summarize::Summary>& summary,
                                                  const ExportLabels& labels) {
  return util::write_whole_file(path, plain_text_export(job, segments, summary, labels));
}

std::expected<void, std::string> write_markdown(const std::filesystem::path& path, const storage::Job& job,
                                                const std::vector<storage::Segment>& segments,
                                                const std::optional<summarize::Summary>& summary,
                                                const ExportLabels& labels, std::string_view title) {
  return util::write_whole_file(path, markdown_export(job, segments, summary, labels, title));
}

}  // namespace zaltrin::exports
