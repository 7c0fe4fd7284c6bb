#pragma once
// The plain-text and Markdown exports: the whole file built as one text, then written at once.
// Nothing is escaped or trimmed; lines end with a single line feed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/labels.h"
#include "storage/db/job.h"
#include "storage/transcripts/segment.h"
#include "summarize/summary.h"

namespace zaltrin::exports {

std::string plain_text_export(const storage::Job& job, const std::vector<storage::Segment>& segments,
                              const std::optional<summarize::Summary>& summary, const ExportLabels& labels);

std::string markdown_export(const storage::Job& job, const std::vector<storage::Segment>& segments,
                            const std::optional<summarize::Summary>& summary, const ExportLabels& labels,
                            std::string_view title);

// Create or replace the file; the operating system's error text on failure.
[[nodiscard]] std::expected<void, std::string> write_plain_text(
    const std::filesystem::path& path, const storage::Job& job, const std::vector<storage::Segment>& segments,
    const std::optional<summarize::Summary>& summary, const ExportLabels& labels);
[[nodiscard]] std::expected<void, std::string> write_markdown(
    const std::filesystem::path& path, const storage::Job& job, const std::vector<storage::Segment>& segments,
    const std::optional<summarize::Summary>& summary, const ExportLabels& labels, std::string_view title);

}  // namespace zaltrin::exports
