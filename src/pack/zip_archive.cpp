/*
 * Lists the entry names of a ZIP file and hands out single entries as decompressed byte streams.
 * ZipArchive::open walks the headers through libarchive to collect decoded names, then parses the
 * central directory itself to learn which of them use Deflate64. open_entry starts a fresh reader
 * and walks again until a decoded name matches. These readers share the archive's one descriptor
 * and its file offset, so read one entry at a time and keep the ZipArchive alive until its
 * ZipEntryReader is done.
 */
#include "pack/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <utility>

#include "util/os_error.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::pack {
namespace {

constexpr size_t ARCHIVE_READ_BLOCK_BYTES = 1 << 16;
constexpr uint16_t METHOD_DEFLATE64 = 9;

// Code page 437 from 0x80 up (the bytes below are ASCII).
constexpr std::array<char16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Writes the two- or three-byte form only, so the caller must handle ASCII itself. 0x00C7 becomes
// C3 87, and 0x2500 becomes E2 94 80.
void append_utf8(std::string& out, char16_t c) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// A reader positioned before the first entry of the archive in fd.
std::expected<Reader, std::string> open_reader(int fd) {
  // An earlier reader, or the seek to the end in central_directory_span, leaves the shared offset
  // elsewhere, and libarchive starts from wherever it stands.
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(util::os_error_text(errno));
  Reader reader(archive_read_new(), &archive_read_free);
  if (!reader) return std::unexpected(std::string("out of memory"));
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_fd(reader.get(), fd, ARCHIVE_READ_BLOCK_BYTES) != ARCHIVE_OK) {
    return std::unexpected(archive_text(reader.get()));
  }
  return reader;
}

std::string entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  // The plain getter gives null when the name cannot be expressed in the locale's character set;
  // the UTF-8 form is the second attempt, and an empty name the last resort.
  if (name == nullptr) name = archive_entry_pathname_utf8(entry);
  return decode_zip_name(name != nullptr ? name : "");
}

// Assembled byte by byte, so the records may lie at unaligned addresses and the host's byte order
// does not matter: 50 4B reads as 0x4B50.
uint16_t le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(le16(p)) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}
uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// Fills the whole span or fails; reaching the end of the file early counts as failure. pread
// leaves the shared file offset alone.
bool read_at(int fd, uint64_t offset, std::span<unsigned char> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Where the central directory lies: from the end record, or its ZIP64 form. None when not found.
std::optional<std::pair<uint64_t, uint64_t>> central_directory_span(int fd) {
  constexpr size_t END_RECORD = 22;
  // The end record closes with a comment whose length is a 16-bit field, so the record starts at
  // most 22 + 65535 = 65557 bytes before the end of the file.
  constexpr size_t MAX_TAIL = END_RECORD + 0xFFFF;
  const off_t file_size = ::lseek(fd, 0, SEEK_END);
  if (file_size < static_cast<off_t>(END_RECORD)) return std::nullopt;
  const size_t tail_size = std::min<uint64_t>(MAX_TAIL, static_cast<uint64_t>(file_size));
  std::vector<unsigned char> tail(tail_size);
  const uint64_t tail_start = static_cast<uint64_t>(file_size) - tail_size;
  if (!read_at(fd, tail_start, tail)) return std::nullopt;
  // Searches backwards, so the match nearest the end wins. The start is one too high because the
  // condition decrements first: a 22-byte tail starts at 1 and tests offset 0.
  for (size_t at = tail_size - END_RECORD + 1; at-- > 0;) {
    const unsigned char* end = tail.data() + at;
    if (le32(end) != 0x06054b50) continue;
    uint64_t size = le32(end + 12);
    uint64_t offset = le32(end + 16);
    const uint64_t end_offset = tail_start + at;
    // All ones in a 32-bit field means the real value is in the ZIP64 record. Its 20-byte locator
    // sits directly before the end record and holds that record's position at byte 8. If either
    // signature does not match, the 32-bit values stay.
    if ((offset == 0xFFFFFFFF || size == 0xFFFFFFFF) && end_offset >= 20) {
      std::array<unsigned char, 20> locator{};
      std::array<unsigned char, 56> end64{};
      if (read_at(fd, end_offset - 20, locator) && le32(locator.data()) == 0x07064b50 &&
          read_at(fd, le64(locator.data() + 8), end64) && le32(end64.data()) == 0x06064b50) {
        size = le64(end64.data() + 40);
        offset = le64(end64.data() + 48);
      }
    }
    return std::pair{offset, size};
  }
  return std::nullopt;
}

// The decoded names of the entries whose central directory record names Deflate64. Anything that does
// not read as a central directory gives none: libarchive then judges the archive itself.
std::vector<std::string> deflate64_names(int fd) {
  constexpr size_t RECORD = 46;
  constexpr uint64_t MAX_DIRECTORY = uint64_t{64} << 20;
  std::vector<std::string> names;
  const auto span = central_directory_span(fd);
  // The size comes from the file itself, so it is capped at 64 MiB before a buffer of that size is
  // allocated.
  if (!span || span->second > MAX_DIRECTORY) return names;
  std::vector<unsigned char> directory(span->second);
  if (!read_at(fd, span->first, directory)) return names;
  for (size_t at = 0; at + RECORD <= directory.size();) {
    const unsigned char* record = directory.data() + at;
    if (le32(record) != 0x02014b50) break;
    const size_t name_length = le16(record + 28);
    // A record is 46 fixed bytes, then name, extra field and comment: a 10-byte name with 4 extra
    // bytes puts the next one 60 bytes on. Each step is at least 46, so the loop ends.
    const size_t next = at + RECORD + name_length + le16(record + 30) + le16(record + 32);
    if (at + RECORD + name_length > directory.size()) break;
    if (le16(record + 10) == METHOD_DEFLATE64) {
      const auto* name = reinterpret_cast<const char*>(record + RECORD);
      std::string decoded = decode_zip_name(std::string_view(name, name_length));
      // Both spellings are kept, since open_entry compares with the name libarchive reports:
      // "a\b.bin" also adds "a/b.bin". A name without a backslash is simply listed twice.
      names.push_back(decoded);
      // libarchive names a DOS-made entry with "/" where it stores "\".
      std::ranges::replace(decoded, '\\', '/');
      names.push_back(std::move(decoded));
    }
    at = next;
  }
  return names;
}

}  // namespace

// The choice is made for the whole name: a single invalid sequence sends every high byte through
// the table. A lone byte 0x80 becomes U+00C7.
std::string decode_zip_name(std::string_view stored) {
  if (util::is_valid_utf8(stored)) return std::string(stored);
  std::string out;
  out.reserve(stored.size() * 2);
  for (const char byte : stored) {
    // Where char is signed, a high byte would be negative, pass the ASCII test and never reach the
    // table.
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      out += byte;
    } else {
      append_utf8(out, CP437_HIGH[code - 0x80]);
    }
  }
  return out;
}

// Takes ownership of the reader, which must already stand on the wanted entry's header.
ZipEntryReader::ZipEntryReader(archive* reader, uint64_t size, std::string refusal)
    : reader_(reader), size_(size), refusal_(std::move(refusal)) {}

ZipEntryReader::~ZipEntryReader() {
  archive_read_free(reader_);
}

// Returns 0 at the end of the entry. Any negative result is an error here, even ARCHIVE_WARN,
// which the header walks accept; a CRC mismatch therefore fails the read.
std::expected<size_t, std::string> ZipEntryReader::read(std::span<char> buffer) {
  if (!refusal_.empty()) return std::unexpected(refusal_);
  const la_ssize_t got = archive_read_data(reader_, buffer.data(), buffer.size());
  if (got < 0) return std::unexpected(archive_text(reader_));
  return static_cast<size_t>(got);
}

std::expected<ZipArchive, std::string> ZipArchive::open(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  // Owning the descriptor from here on lets every early return below close it.
  ZipArchive zip(fd, {}, {});
  auto reader = open_reader(fd);
  if (!reader) return std::unexpected(fmt::format("ZIP: {}", reader.error()));
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader->get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry, so only results below ARCHIVE_WARN stop the walk.
    if (next < ARCHIVE_WARN) return std::unexpected(fmt::format("ZIP: {}", archive_text(reader->get())));
    zip.names_.push_back(entry_name(entry));
  }
  // Runs after the walk because it moves the file offset the reader depends on.
  zip.deflate64_names_ = deflate64_names(fd);
  return zip;
}

// Leaves -1 behind, so the moved-from object's destructor does not close the descriptor a second
// time.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      names_(std::move(other.names_)),
      deflate64_names_(std::move(other.deflate64_names_)) {}

ZipArchive::~ZipArchive() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::unique_ptr<ZipEntryReader>, std::string> ZipArchive::open_entry(std::string_view name) {
  ZTRY(reader, open_reader(fd_));
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) return std::unexpected(std::string("no such entry"));
    if (next < ARCHIVE_WARN) return std::unexpected(archive_text(reader.get()));
    if (entry_name(entry) != name) continue;
    // An undeclared or negative size is reported as 0, so 0 does not prove that the entry is
    // empty.
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    std::string refusal;
    // The entry still opens and reports its size; the refusal surfaces at the first read.
    if (std::ranges::find(deflate64_names_, name) != deflate64_names_.end()) {
      refusal = fmt::format("ZIP: метод сжатия Deflate64 не поддерживается ({})", name);
    }
    return std::make_unique<ZipEntryReader>(reader.release(), size > 0 ? static_cast<uint64_t>(size) : 0,
                                            std::move(refusal));
  }
}

}  // namespace zaltrin::pack
