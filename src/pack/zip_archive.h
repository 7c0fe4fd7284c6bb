#pragma once
// Reading a ZIP pack through libarchive's seekable ZIP reader: the entry names from the central
// directory, and one entry at a time by its exact name, decompressed (store, Deflate, bzip2, LZMA, XZ,
// PPMd, Zstandard) and checked against its CRC-32 as it is read. Deflate64 is not readable.
//
// Names are the stored bytes when they are valid UTF-8, otherwise code page 437 (the ZIP format's
// default) turned into UTF-8. libarchive hands names over in the locale's character set: the process
// runs with an LC_CTYPE of C.UTF-8 (the setup hook sets it), or UTF-8 names are lost. libarchive also
// turns the "\" of a name stored by DOS or Windows (the system byte of nearly every ZIP writer) into the
// "/" it stands for, so such an archive's folders are folders here too.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pack/byte_source.h"

struct archive;

namespace zaltrin::pack {

// The name as stored, read as UTF-8 when it is valid UTF-8, else as code page 437.
std::string decode_zip_name(std::string_view stored);

class ZipEntryReader : public ByteSource {
 public:
  ZipEntryReader(archive* reader, uint64_t size, std::string refusal);
  ~ZipEntryReader() override;
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  // The uncompressed size the archive declares.
  uint64_t size() const { return size_; }
  [[nodiscard]] std::expected<size_t, std::string> read(std::span<char> buffer) override;

 private:
  archive* reader_;
  uint64_t size_;
  std::string refusal_;  // why the entry cannot be read at all (Deflate64), else empty
};

class ZipArchive {
 public:
  // Opens the file (failure: the operating system's text) and reads its central directory (failure:
  // "ZIP: " and the reader's message).
  [[nodiscard]] static std::expected<ZipArchive, std::string> open(const std::filesystem::path& file);

  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&&) = delete;
  ~ZipArchive();

  // Every entry's decoded name, in the archive's order.
  const std::vector<std::string>& names() const { return names_; }

  // The first entry of exactly that decoded name, ready to read; the reader's text when it cannot be
  // opened, "no such entry" when no entry has the name.
  [[nodiscard]] std::expected<std::unique_ptr<ZipEntryReader>, std::string> open_entry(std::string_view name);

 private:
  ZipArchive(int fd, std::vector<std::string> names, std::vector<std::string> deflate64_names)
      : fd_(fd), names_(std::move(names)), deflate64_names_(std::move(deflate64_names)) {}

  int fd_ = -1;
  std::vector<std::string> names_;
  std::vector<std::string> deflate64_names_;  // decoded names of the entries stored with Deflate64
};

}  // namespace zaltrin::pack
