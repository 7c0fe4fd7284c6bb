#pragma once
// The JSON export, for programs: the job's raw facts, the summary's five fields and the raw segments,
// pretty-printed with a two-space indent and no final line feed. The same whatever the export language.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/db/job.h"
#include "storage/transcripts/segment.h"
#include "summarize/summary.h"

namespace zaltrin::exports {

// Texts that are not valid UTF-8 (a recording path on Linux may not be) are written with U+FFFD.
std::string json_export_text(const storage::Job& job, const std::vector<storage::Segment>& segments,
                             const std::optional<summarize::Summary>& summary);

[[nodiscard]] std::expected<void, std::string> write_json_export(
    const std::filesystem::path& path, const storage::Job& job, const std::vector<storage::Segment>& segments,
    const std::optional<summarize::Summary>& summary);

}  // namespace zaltrin::exports
