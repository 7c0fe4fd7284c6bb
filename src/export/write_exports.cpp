#include "export/write_exports.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <ranges>
#include <system_error>
#include <tuple>

#include "export/docx_writer.h"
#include "export/json_export.h"
#include "export/labels.h"
#include "export/naming.h"
#include "export/subtitles.h"
#include "export/text_writers.h"
#include "storage/copies/copy_to_storage.h"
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

// Where the output folder's file system refuses the file name (a FAT card refuses "?" and, through some
// FUSE drivers, anything but ASCII), the first of the forms a copy into storage would take that it takes;
// none when it takes the name, so that a failure of the name's write was one of another kind.
std::optional<std::string> form_the_folder_takes(const std::string& output_dir,
                                                 const std::string& file_name) {
  const std::filesystem::path folder = output_dir.empty() ? "." : output_dir;
  if (util::folder_takes_name(folder, file_name).value_or(true)) return std::nullopt;
  for (const std::string& form : storage::names_a_folder_may_take(file_name) | std::views::drop(1)) {
    if (util::folder_takes_name(folder, form).value_or(false)) return form;
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> write_exports(const ExportRequest& request) {
  if (std::ranges::find(EXPORT_FORMATS, request.format) == EXPORT_FORMATS.end()) {
    return std::unexpected(fmt::format("unsupported format: {}", request.format));
  }
  ZCHECK(make_output_folder(request.settings.output_dir));
  remove_leftovers_once(request.settings.output_dir);
  const std::string name = recording_name(request.job);
  const std::string file_name = export_file_name(request.settings.filename_template,
                                                 export_date(request.job.created_at), name, request.format);
  const std::filesystem::path folder(request.settings.output_dir);
  if (auto written = write_format(request, folder / file_name, name); !written) {
    const auto other = form_the_folder_takes(request.settings.output_dir, file_name);
    if (!other) return std::unexpected(written.error());
    ZCHECK(write_format(request, folder / *other, name));
    return (folder / *other).string();
  }
  return (folder / file_name).string();
}

}  // namespace zaltrin::exports
