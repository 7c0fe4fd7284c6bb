#include "download/safe_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string_view>

#include "util/os_error.h"

namespace zaltrin::download {
namespace {

namespace fs = std::filesystem;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

constexpr size_t ARCHIVE_READ_BLOCK_BYTES = 1 << 20;

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// A failure of the disk writer: the file system's own text when it gave one (a full disk, a file-size
// limit), else libarchive's.
std::string write_failure(archive* writer) {
  const int error = archive_errno(writer);
  return error > 0 ? util::os_error_text(error) : archive_text(writer);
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
std::optional<std::string> refusal(archive_entry* entry, std::string_view name, uint64_t max_bytes,
                                   uint64_t& unpacked_bytes) {
  if (!stays_inside(name))
    return fmt::format("refused archive entry {}: its path leads outside the folder", name);
  const auto type = archive_entry_filetype(entry);
  if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
    return fmt::format("refused archive entry {}: not a regular file or folder", name);
  }
  const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  unpacked_bytes += size > 0 ? static_cast<uint64_t>(size) : 0;
  if (unpacked_bytes > max_bytes) {
    return fmt::format("refused archive entry {}: the archive unpacks to more than {} bytes", name,
                       max_bytes);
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
    // libarchive answers a failed or short write with a mere warning and later pads the file to its
    // full length with zeros: anything but a clean write fails the unpacking.
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return std::unexpected(write_failure(writer));
    }
  }
}

void add_filter(archive* reader, TarCompression compression) {
  switch (compression) {
    case TarCompression::Bzip2:
      archive_read_support_filter_bzip2(reader);
      return;
    case TarCompression::Xz:
      archive_read_support_filter_xz(reader);
      return;
  }
}

}  // namespace

std::expected<void, std::string> unpack_tar(int fd, TarCompression compression, const fs::path& folder,
                                            uint64_t max_bytes) {
  Reader reader(archive_read_new(), &archive_read_free);
  add_filter(reader.get(), compression);
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_fd(reader.get(), fd, ARCHIVE_READ_BLOCK_BYTES) != ARCHIVE_OK) {
    return std::unexpected(archive_text(reader.get()));
  }
  Writer writer(archive_write_disk_new(), &archive_write_free);
  // A second guard behind the checks of each name: nothing is written through a link or a "..". (The
  // paths handed over are the folder's, absolute by design, so the absolute-path guard cannot apply
  // here; absolute names are refused before the folder is joined.)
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
    if (auto refused = refusal(entry, name, max_bytes, unpacked_bytes))
      return std::unexpected(std::move(*refused));

    archive_entry_copy_pathname(entry, (folder / name).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id or sticky bits
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
      return std::unexpected(archive_text(writer.get()));
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return std::unexpected(write_failure(writer.get()));
    }
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) return std::unexpected(write_failure(writer.get()));
  return {};
}

}  // namespace zaltrin::download
