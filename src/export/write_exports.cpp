#include "export/write_exports.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "export/docx_writer.h"
#include "export/json_export.h"
#include "export/labels.h"
#include "export/naming.h"
#include "export/subtitles.h"
#include "export/text_writers.h"
#include "util/files.h"
#include "util/os_error.h"
#include "util/try.h"

namespace zaltrin::exports {
namespace {

constexpr std::array<std::string_view, 6> EXPORT_FORMATS = {"txt", "md", "docx", "json", "srt", "vtt"};

std::expected<void, std::string> make_output_folder(const std::string& output_dir) {
  if (output_dir.empty()) return {};  // the bare file name, in the working folder
  std::error_code ec;
  std::filesystem::create_directories(output_dir, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  return {};
}

// The temporary files of exports into the folder that a crash cut short, removed before the first
// export into it that this process makes (not at start, where the folder may lie on a share that does
// not answer). Exports into the folder meanwhile wait until that is done, so nothing removes the
// temporary file of an export that is being written; exports into other folders go on.
void remove_leftovers_once(const std::string& output_dir) {
  if (output_dir.empty()) return;                     // the working folder is not the user's output folder
  static auto& cleaned = *new util::OncePerFolder();  // never destroyed: exports may run at exit
  cleaned.run(output_dir, [&] { util::remove_leftover_temp_files(output_dir); });
}

std::expected<void, std::string> write_format(const ExportRequest& request, const std::filesystem::path& path,
                                              std::string_view title) {
  const ExportLabels& labels = export_labels(request.lang);
  const auto& [job, segments, summary, format] =
      std::tie(request.job, request.segments, request.summary, request.format);
  if (format == "txt") return write_plain_text(path, job, segments, summary, labels);
  if (format == "md") return write_markdown(path, job, segments, summary, labels, title);
  if (format == "docx") return write_docx(path, job, segments, summary, labels, title);
  if (format == "srt") return write_subtitles(path, segments, labels, SubtitleFormat::Srt);
  if (format == "vtt") return write_subtitles(path, segments, labels, SubtitleFormat::WebVtt);
  return write_json_export(path, job, segments, summary);
}

}  // namespace

std::expected<std::string, std::string> write_exports(const ExportRequest& request) {
  if (std::ranges::find(EXPORT_FORMATS, request.format) == EXPORT_FORMATS.end()) {
    return std::unexpected(fmt::format("unsupported format: {}", request.format));
  }
  ZCHECK(make_output_folder(request.settings.output_dir));
  remove_leftovers_once(request.settings.output_dir);
  const std::string name = recording_name(request.job.source_path);
  const std::string file_name = export_file_name(request.settings.filename_template,
                                                 export_date(request.job.created_at), name, request.format);
  const std::filesystem::path path = std::filesystem::path(request.settings.output_dir) / file_name;
  ZCHECK(write_format(request, path, name));
  return path.string();
}

}  // namespace zaltrin::exports
