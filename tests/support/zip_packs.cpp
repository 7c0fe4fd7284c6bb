/*
 * Builds ZIP archives byte by byte or through 7-Zip, and reads them back with libzip. write_zip
 * compresses each item, appends its local header and data to one string and its directory entry to
 * another, then joins the two and adds the end record. The offsets stored in the archive are the
 * lengths of the output string at the time, so the order of the appends matters. Failures while
 * writing throw, while read_zip reports them as test failures.
 */
#include "support/zip_packs.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <stdexcept>

#include "download/sha256.h"
#include "support/program_run.h"

namespace zaltrin::test {
namespace {

constexpr uint16_t UTF8_NAME_FLAG = 0x0800;
// Day in bits 0 to 4, month from bit 5, years since 1980 from bit 9: 1 << 5 | 1 = 0x21.
constexpr uint16_t DOS_DATE_1980_01_01 = 0x21;

// Low byte first whatever the machine's order, as ZIP requires: 0x031e becomes 1e 03.
void put16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}
void put32(std::string& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value & 0xffff));
  put16(out, static_cast<uint16_t>(value >> 16));
}

// Window bits of -15 give a raw Deflate stream; a ZIP entry must not carry the zlib header and
// checksum.
std::string deflate_raw(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate");
  // deflateBound leaves room for the worst case, so one call with Z_FINISH completes the stream.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string zstd_frame(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(size)) throw std::runtime_error("zstd");
  out.resize(size);
  return out;
}

// The method number and the version needed to extract, as the headers hold them; the version is
// ten times the specification's, so 20 is 2.0 and 63 is 6.3.
struct Packed {
  uint16_t method = 0;
  uint16_t version = 20;
  std::string bytes;
};

Packed pack(const ZipItem& item) {
  switch (item.method) {
    case ZipItem::Method::Store:
      return {0, 10, item.content};
    case ZipItem::Method::Deflate:
      return {8, 20, deflate_raw(item.content)};
    case ZipItem::Method::Zstd:
      return {93, 63, zstd_frame(item.content)};
  }
  throw std::logic_error("method");
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  std::string out;
  std::string directory;
  for (const ZipItem& item : items) {
    const Packed packed = pack(item);
    // Taken over the unpacked content, not over the packed bytes.
    const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.content.data()),
                                                 static_cast<uInt>(item.content.size())));
    const uint16_t flags = item.utf8_flag ? UTF8_NAME_FLAG : 0;
    // Where this item's local header starts; read before anything of the item is appended.
    const auto offset = static_cast<uint32_t>(out.size());
    // The run of fields that the local header and the directory entry share, in the same order.
    // Both must agree, or a consistency check rejects the archive.
    auto common = [&](std::string& to) {
      put16(to, packed.version);
      put16(to, flags);
      put16(to, packed.method);
      put16(to, 0);  // time
      put16(to, DOS_DATE_1980_01_01);
      put32(to, crc);
      put32(to, static_cast<uint32_t>(packed.bytes.size()));
      put32(to, static_cast<uint32_t>(item.content.size()));
      put16(to, static_cast<uint16_t>(item.name.size()));
      put16(to, 0);  // extra field
    };
    // Signature of a local header; the name and data follow its fixed fields directly.
    put32(out, 0x04034b50);
    common(out);
    out += item.name;
    out += packed.bytes;

    put32(directory, 0x02014b50);
    put16(directory, 0x031e);  // made on Unix
    common(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    // The upper 16 bits hold the Unix mode: a regular file with rights 0644.
    put32(directory, 0100644u << 16);
    put32(directory, offset);
    directory += item.name;
  }
  // Taken before the directory is appended, so it points at the directory's first entry.
  const auto directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  // End record: two disk numbers, the entry count for this disk and in total, the directory's size
  // and offset, and an empty comment. No ZIP64 records are written, so counts must fit 16 bits and
  // sizes and offsets 32.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint16_t>(items.size()));
  put16(out, static_cast<uint16_t>(items.size()));
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void write_zip_7z(const std::filesystem::path& path, const std::filesystem::path& folder,
                  const std::string& method) {
  // The command "a" adds to an archive that already exists at path, so give it a new path for an
  // archive of this folder alone.
  const ProgramRun run =
      run_program("7z", {"a", "-tzip", "-mm=" + method, path.string(), (folder / "*").string()});
  if (run.exit_code != 0) throw std::runtime_error("7z failed: " + run.out + run.err);
}

std::string sha256_hex(const std::string& bytes) {
  download::Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

std::vector<std::pair<std::string, std::string>> read_zip(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> parts;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller; libzip reads from bytes until zip_close.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    ADD_FAILURE() << zip_error_strerror(&error);
    // The archive takes over the source only when opening succeeds; after a failure it must be
    // freed here.
    zip_source_free(source);
    return parts;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, i, 0, &stat);
    std::string data(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    // A short read, or the -1 of an error such as a wrong checksum, fails the test.
    EXPECT_EQ(zip_fread(file, data.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    parts.emplace_back(stat.name, data);
  }
  zip_close(archive);
  return parts;
}

}  // namespace zaltrin::test
