#include "download/gigaam.h"
#include "platform/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "download/safe_unpack.h"
#include "models/catalog.h"
#include "models/model_sources.h"
#include "util/os_error.h"
#include "util/paths.h"
#include "util/try.h"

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

// Inside the staging folder: the archive's content, the installation being made, and (only on a file
// system that cannot exchange two folders) the earlier installation while the new one takes its place.
constexpr std::string_view UNPACKED_DIR_NAME = "unpacked";
constexpr std::string_view FRESH_DIR_NAME = "gigaam";
constexpr std::string_view ASIDE_DIR_NAME = "previous";

std::unexpected<std::string> os_failure(const std::error_code& ec) {
  return std::unexpected(util::os_error_text(ec));
}

// Moves the two model files of source into the new folder fresh, once both are there as regular files.
std::expected<void, std::string> stage_installation(const fs::path& source, const fs::path& fresh) {
  for (std::string_view name : {models::GIGAAM_MODEL_FILE, models::GIGAAM_TOKENS_FILE}) {
    if (!util::is_plain_file(source / name)) {
      return std::unexpected(
          fmt::format("the GigaAM archive holds no file {}/{}", GIGAAM_ARCHIVE_TOP_FOLDER, name));
    }
  }
  std::error_code ec;
  fs::create_directory(fresh, ec);
  if (ec) return os_failure(ec);
  for (std::string_view name : {models::GIGAAM_MODEL_FILE, models::GIGAAM_TOKENS_FILE}) {
    fs::rename(source / name, fresh / name, ec);
    if (ec) return os_failure(ec);
  }
  return {};
}

// fresh takes target's place. An earlier installation is exchanged with it in one step and so ends up
// in fresh; a file system that cannot exchange folders gets two renames through aside, the first undone
// when the second fails (only when that undoing fails too does the earlier installation stay in aside).
std::expected<void, std::string> put_in_place(const fs::path& fresh, const fs::path& target,
                                              const fs::path& aside) {
  std::error_code ec;
  if (!util::is_plain_folder(target)) {
    // No installation to keep: whatever stands at the name (a file, a link) makes way.
    fs::remove(target, ec);
    fs::rename(fresh, target, ec);
    if (ec) return os_failure(ec);
    return {};
  }
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (const int error = errno; !util::exchange_unsupported(error))
    return std::unexpected(util::os_error_text(error));
  fs::rename(target, aside, ec);
  if (ec) return os_failure(ec);
  fs::rename(fresh, target, ec);
  if (ec) {
    std::error_code back;
    fs::rename(aside, target, back);
    return os_failure(ec);
  }
  fs::remove_all(aside, ec);
  return {};
}

// Unpacks the archive into staging, checks the two files and puts them in place of models/gigaam.
std::expected<void, std::string> unpack_and_install(const fs::path& data_dir, const fs::path& archive,
                                                    const fs::path& staging) {
  const fs::path unpacked = staging / UNPACKED_DIR_NAME;
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(unpacked, ec);
  if (ec) return os_failure(ec);
  // Without links on the way, so the guard against writing through links judges only what is unpacked.
  const fs::path real_unpacked = fs::canonical(unpacked, ec);
  if (ec) return os_failure(ec);

  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  platform::UniqueFd closer(fd);
  ZCHECK(unpack_tar(fd, TarCompression::Bzip2, real_unpacked, GIGAAM_UNPACKED_MAX_BYTES));

  ZTRY(target, models::gigaam_dir(data_dir));
  const fs::path fresh = staging / FRESH_DIR_NAME;
  ZCHECK(stage_installation(unpacked / GIGAAM_ARCHIVE_TOP_FOLDER, fresh));
  return put_in_place(fresh, target, staging / ASIDE_DIR_NAME);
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

void remove_extraction_leftovers(const fs::path& data_dir) {
  if (data_dir.empty()) return;
  std::lock_guard lock(extract_mutex());
  const fs::path staging = data_dir / models::MODELS_DIR_NAME / GIGAAM_STAGING_DIR_NAME;
  if (!util::is_plain_folder(staging)) return;
  std::error_code ec;
  const fs::path aside = staging / ASIDE_DIR_NAME;
  if (auto target = models::gigaam_dir(data_dir);
      target && util::is_plain_folder(aside) && !util::path_exists(*target)) {
    fs::rename(aside, *target, ec);
    if (ec) return;  // it stays where it is rather than go
  }
  fs::remove_all(staging, ec);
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
  auto installed = unpack_and_install(data_dir, archive, staging);
  // Whatever happened, staging goes: it holds the earlier installation, or what a refused archive
  // unpacked (up to the size bound). Only an earlier installation that could not be moved back stays.
  if (!util::path_exists(staging / ASIDE_DIR_NAME)) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
  return installed;
}

void download_gigaam_task(core::AppHandle& app, const DownloadSource& source,
                          DownloadRegistration& registration, const DownloadOptions& options) {
  const TaskFamily family{GIGAAM_PROGRESS_EVENT, util::Json::object(), false, false};
  run_download_task(app, family, registration, [&](TaskEvents& events) -> std::expected<void, std::string> {
    const fs::path data_dir = app.app_data_dir();
    ZTRY(models, models::models_dir(data_dir));
    const fs::path part = models / GIGAAM_ARCHIVE_PART_NAME;
    const ProgressSink sink = events.sink(part);

    auto fetched = fetch_verified(source.url, source.sha256, part, registration.cancel(), sink, options);
    if (!fetched) return std::unexpected(std::move(fetched.error().text));  // reported already
    if (*fetched == Fetched::Canceled) return {};

    std::error_code ec;
    const auto size = fs::file_size(part, ec);
    const uint64_t archive_bytes = ec ? 0 : size;
    sink(DownloadReport{archive_bytes, archive_bytes, DownloadState::Extracting, std::nullopt, std::nullopt});
    // A failure becomes the task's final "error" event; the verified archive stays for the next attempt.
    ZCHECK(extract_gigaam_archive(data_dir, part));
    fs::remove(part, ec);
    const GigaamInfo status = gigaam_status(data_dir);
    sink(DownloadReport{status.size_bytes, status.size_bytes, DownloadState::Done, std::nullopt,
                        std::nullopt});
    return {};
  });
}

}  // namespace zaltrin::download
