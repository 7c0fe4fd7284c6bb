/*
 * Writes tar archives for tests through libarchive. For ordinary archives each entry is turned
 * into a libarchive entry and passed to a Writer, which sets the format and the compression. The
 * archive with a false size goes another way: its tar header is assembled by hand and sent through
 * the raw format, which adds no structure of its own. On both paths the explicit close is needed
 * to have errors of the last writes reported.
 */
#include "support/archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/sysmacros.h>

#include <cstring>
#include <stdexcept>

namespace zaltrin::test {
namespace {

// Libarchive's codes fall as they get worse, so a warning passes and only a failed or fatal status
// throws.
void check(int status, archive* a) {
  if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

// Owns the libarchive handle from construction on. Format and filter are chosen before the file is
// opened, as libarchive requires.
struct Writer {
  explicit Writer(const std::filesystem::path& path, bool tar, bool xz = false) : a(archive_write_new()) {
    if (tar)
      archive_write_set_format_pax_restricted(a);
    else
      archive_write_set_format_raw(a);
    if (xz)
      archive_write_add_filter_xz(a);
    else
      archive_write_add_filter_bzip2(a);
    check(archive_write_open_filename(a, path.c_str()), a);
  }
  ~Writer() { archive_write_free(a); }
  // Apart from the destructor because the destructor drops the status; here a failure to finish
  // the file throws.
  void close() { check(archive_write_close(a), a); }
  archive* a;
};

mode_t type_bits(TarEntry::Type type) {
  switch (type) {
    case TarEntry::Type::Folder:
      return AE_IFDIR;
    case TarEntry::Type::Symlink:
      return AE_IFLNK;
    case TarEntry::Type::CharDevice:
      return AE_IFCHR;
    case TarEntry::Type::Fifo:
      return AE_IFIFO;
    case TarEntry::Type::File:
    // A hard link has no file type of its own in libarchive: it is a regular entry whose link
    // target is set separately.
    case TarEntry::Type::Hardlink:
      return AE_IFREG;
  }
  return AE_IFREG;
}

// One 512-byte ustar header with the size in the base-256 form that large sizes take.
std::string ustar_header(const std::string& name, uint64_t size) {
  std::string header(512, '\0');
  // At most 99 of the field's 100 bytes are used, so a longer name is cut and a zero byte still
  // ends it.
  std::memcpy(header.data(), name.data(), std::min<size_t>(name.size(), 99));
  std::memcpy(header.data() + 100, "0000644", 7);
  std::memcpy(header.data() + 108, "0000000", 7);
  std::memcpy(header.data() + 116, "0000000", 7);
  header[124] = static_cast<char>(0x80);
  // The lowest byte lands at 135 and the highest at 128, so the number is big-endian at the end of
  // the field; the 0x80 at its start marks the binary form.
  for (int i = 0; i < 8; ++i) header[135 - i] = static_cast<char>((size >> (8 * i)) & 0xff);
  std::memcpy(header.data() + 136, "00000000000", 11);
  header[156] = '0';
  std::memcpy(header.data() + 257, "ustar", 6);
  std::memcpy(header.data() + 263, "00", 2);
  // The checksum is taken with its own field counted as blanks, so they have to be in place before
  // the sum.
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  // Writes six octal digits and a zero byte at 154; the blank after it completes the eight-byte
  // field.
  std::snprintf(header.data() + 148, 8, "%06o", sum);
  header[155] = ' ';
  return header;
}

}  // namespace

namespace {

void write_tar(const std::filesystem::path& path, const std::vector<TarEntry>& entries, bool xz) {
  Writer writer(path, true, xz);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_filetype(entry, type_bits(item.type));
    archive_entry_set_perm(entry, item.type == TarEntry::Type::Folder ? 0755 : item.mode);
    // A fixed time, so that the entries do not depend on when the test runs.
    archive_entry_set_mtime(entry, 1700000000, 0);
    if (item.type == TarEntry::Type::Symlink) archive_entry_set_symlink(entry, item.link.c_str());
    if (item.type == TarEntry::Type::Hardlink) archive_entry_set_hardlink(entry, item.link.c_str());
    if (item.type == TarEntry::Type::CharDevice) archive_entry_set_rdev(entry, makedev(1, 3));
    const bool data = item.type == TarEntry::Type::File;
    // Only files carry data. Any other entry declares 0 bytes, even if its content is set, because
    // the header has to agree with what follows.
    archive_entry_set_size(entry, data ? static_cast<la_int64_t>(item.content.size()) : 0);
    check(archive_write_header(writer.a, entry), writer.a);
    if (data && !item.content.empty()) archive_write_data(writer.a, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  writer.close();
}

}  // namespace

void write_tar_bz2(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
  write_tar(path, entries, false);
}

void write_tar_xz(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
  write_tar(path, entries, true);
}

void write_tar_bz2_declaring(const std::filesystem::path& path, const std::string& name,
                             uint64_t declared_bytes) {
  // The body is 4096 bytes whatever size the header declares, so a reader that trusts the header
  // runs out of data.
  const std::string tar = ustar_header(name, declared_bytes) + std::string(4096, 'z');
  Writer writer(path, false);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  // This is the true length of the hand-made tar, 512 + 4096 = 4608 bytes, not the declared one.
  archive_entry_set_size(entry, static_cast<la_int64_t>(tar.size()));
  check(archive_write_header(writer.a, entry), writer.a);
  archive_write_data(writer.a, tar.data(), tar.size());
  archive_entry_free(entry);
  writer.close();
}

std::vector<TarEntry> gigaam_archive_entries(const std::string& model, const std::string& tokens) {
  const std::string top = "sherpa-onnx-nemo-ctc-punct-giga-am-v3-russian-2025-12-16";
  // Folders come before what they contain. Only the int8 model and the tokens hold the caller's
  // bytes; the other contents are fixed.
  return {
      {top, "", TarEntry::Type::Folder},
      {top + "/model.int8.onnx", model},
      {top + "/tokens.txt", tokens},
      {top + "/README.md", "readme"},
      {top + "/test_wavs", "", TarEntry::Type::Folder},
      {top + "/test_wavs/0.wav", std::string(300, 'w')},
      {top + "/model.onnx", "the float model"},
  };
}

}  // namespace zaltrin::test
