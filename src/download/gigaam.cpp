#include "download/gigaam.h"
#include "platform/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "download/safe_unpack.h"
#include "models/catalog.h"
#include "models/model_sources.h"
#include "util/os_error.h"

namespace zaltrin::download {
namespace {

namespace fs = std::filesystem;

std::mutex& extract_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& extract_hook() {
  static std::function<void()> hook;
  return hook;
}

// Empties models/gigaam and moves the two files of source into it.
std::expected<void, std::string> install_files(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::remove_all(target, ec);
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  fs::directory_iterator listing(source, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  for (const auto& entry : listing) {
    const std::string name = entry.path().filename().string();
    if (name != models::GIGAAM_MODEL_FILE && name != models::GIGAAM_TOKENS_FILE) continue;
    fs::rename(entry.path(), target / name, ec);
    if (ec) return std::unexpected(util::os_error_text(ec));
  }
  return {};
}

}  // namespace

DownloadSource gigaam_source() {
  const models::ModelSource source = models::model_source(models::GIGAAM_ID);
  return {std::string(source.url), std::string(source.sha256)};
}

GigaamInfo gigaam_status(const fs::path& data_dir) {
  GigaamInfo info;
  info.installed = models::gigaam_installed(data_dir);
  auto dir = models::gigaam_dir(data_dir);
  if (!dir) return info;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto size = it->file_size(entry_ec);
    if (!entry_ec) info.size_bytes += size;
  }
  return info;
}

util::Json gigaam_info_to_json(const GigaamInfo& info) {
  util::Json out = util::Json::object();
  out["installed"] = info.installed;
  out["sizeBytes"] = info.size_bytes;
  out["sizeHintMb"] = info.size_hint_mb;
  return out;
}

void set_gigaam_extract_hook(std::function<void()> hook) {
  std::lock_guard lock(extract_mutex());
  extract_hook() = std::move(hook);
}

std::expected<void, std::string> extract_gigaam_archive(const fs::path& data_dir, const fs::path& archive) {
  std::lock_guard lock(extract_mutex());
  if (extract_hook()) extract_hook()();
  if (data_dir.empty()) return std::unexpected(std::string(models::DATA_DIR_UNKNOWN));

  const fs::path staging = data_dir / models::MODELS_DIR_NAME / GIGAAM_STAGING_DIR_NAME;
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  // Without links on the way, so the guard against writing through links judges only what is unpacked.
  const fs::path real_staging = fs::canonical(staging, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));

  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  platform::UniqueFd closer(fd);
  if (auto unpacked = unpack_tar(fd, TarCompression::Bzip2, real_staging, GIGAAM_UNPACKED_MAX_BYTES);
      !unpacked)
    return unpacked;

  auto target = models::gigaam_dir(data_dir);
  if (!target) return std::unexpected(std::move(target.error()));
  if (auto installed = install_files(staging / GIGAAM_ARCHIVE_TOP_FOLDER, *target); !installed)
    return installed;
  fs::remove_all(staging, ec);
  return {};
}

void download_gigaam_task(core::AppHandle& app, const DownloadSource& source,
                          DownloadRegistration& registration, const DownloadOptions& options) {
  const fs::path data_dir = app.app_data_dir();
  auto models = models::models_dir(data_dir);
  if (!models) return;
  const fs::path part = *models / GIGAAM_ARCHIVE_PART_NAME;
  const TaskFamily family{GIGAAM_PROGRESS_EVENT, std::nullopt, false, false};
  const ProgressSink sink = task_sink(app, family, part, registration);

  auto fetched = fetch_verified(source.url, source.sha256, part, registration.cancel(), sink, options);
  if (!fetched || *fetched == Fetched::Canceled) return;

  std::error_code ec;
  const auto size = fs::file_size(part, ec);
  const uint64_t archive_bytes = ec ? 0 : size;
  sink(DownloadReport{archive_bytes, archive_bytes, DownloadState::Extracting, std::nullopt, std::nullopt});
  if (auto extracted = extract_gigaam_archive(data_dir, part); !extracted) {
    sink(DownloadReport{0, std::nullopt, DownloadState::Error, extracted.error(), DownloadFailure::Install});
    return;
  }
  fs::remove(part, ec);
  const GigaamInfo status = gigaam_status(data_dir);
  sink(DownloadReport{status.size_bytes, status.size_bytes, DownloadState::Done, std::nullopt, std::nullopt});
}

}  // namespace zaltrin::download
