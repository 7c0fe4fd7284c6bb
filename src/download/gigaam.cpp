#include "download/gigaam.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "models/catalog.h"
#include "models/model_sources.h"
#include "util/os_error.h"

namespace zaltrin::download {
namespace {

namespace fs = std::filesystem;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

constexpr size_t ARCHIVE_READ_BLOCK_BYTES = 1 << 20;

std::mutex& extract_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& extract_hook() {
  static std::function<void()> hook;
  return hook;
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// Whether the name, as the archive gives it, stays below the folder it is unpacked into.
bool stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Why an entry may not be unpacked; none when it may.
std::optional<std::string> refusal(archive_entry* entry, std::string_view name, uint64_t& unpacked_bytes) {
  if (!stays_inside(name))
    return fmt::format("refused archive entry {}: its path leads outside the folder", name);
  const auto type = archive_entry_filetype(entry);
  if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
    return fmt::format("refused archive entry {}: not a regular file or folder", name);
  }
  const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  unpacked_bytes += size > 0 ? static_cast<uint64_t>(size) : 0;
  if (unpacked_bytes > GIGAAM_UNPACKED_MAX_BYTES) {
    return fmt::format("refused archive entry {}: the archive unpacks to more than {} bytes", name,
                       GIGAAM_UNPACKED_MAX_BYTES);
  }
  return std::nullopt;
}

std::expected<void, std::string> copy_data(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read < ARCHIVE_WARN) return std::unexpected(archive_text(reader));
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return std::unexpected(archive_text(writer));
    }
  }
}

// Streams the archive through bzip2 and tar into staging, entry by entry.
std::expected<void, std::string> unpack(int fd, const fs::path& staging) {
  Reader reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_bzip2(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_fd(reader.get(), fd, ARCHIVE_READ_BLOCK_BYTES) != ARCHIVE_OK) {
    return std::unexpected(archive_text(reader.get()));
  }
  Writer writer(archive_write_disk_new(), &archive_write_free);
  // A second guard behind the checks of each name: nothing is written through a link or a "..". (The
  // paths handed over are the staging folder's, absolute by design, so the absolute-path guard cannot
  // apply here; absolute names are refused before the staging folder is joined.)
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  uint64_t unpacked_bytes = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) return std::unexpected(archive_text(reader.get()));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    if (auto refused = refusal(entry, name, unpacked_bytes)) return std::unexpected(std::move(*refused));

    archive_entry_copy_pathname(entry, (staging / name).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id or sticky bits
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
      return std::unexpected(archive_text(writer.get()));
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return std::unexpected(archive_text(writer.get()));
    }
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) return std::unexpected(archive_text(writer.get()));
  return {};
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
  FdCloser closer(fd);
  if (auto unpacked = unpack(fd, real_staging); !unpacked) return unpacked;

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
