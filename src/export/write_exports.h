#pragma once
// One export of one job into the output folder: the format check, the folder, the file name, the
// labels and the writer of the format. Takes plain values and no lock; the export command and the
// worker's automatic export both end here.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/job.h"
#include "storage/settings/settings.h"
#include "storage/transcripts/segment.h"
#include "summarize/summary.h"

namespace zaltrin::exports {

struct ExportRequest {
  const storage::Settings& settings;  // output_dir, filename_template
  const storage::Job& job;
  const std::vector<storage::Segment>& segments;
  const std::optional<summarize::Summary>& summary;  // only when the caller chose to include one
  std::string_view format;                           // "txt", "md", "docx", "json", "srt" or "vtt", exactly
  std::string_view lang;                             // "ru" for the Russian labels, else English
};

// Writes one file, replacing one of the same name, and answers its full path. A format that is not one
// of the six fails with "unsupported format: <format>" before anything is created; a folder that
// cannot be made or a file that cannot be written fails with the operating system's text. A link under
// the file's name is written through unless another account planted it in a shared folder
// (util::FOREIGN_LINK_REFUSED).
[[nodiscard]] std::expected<std::string, std::string> write_exports(const ExportRequest& request);

}  // namespace zaltrin::exports
