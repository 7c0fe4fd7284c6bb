#pragma once
// bzip2 (and xz) tar archives made at test time (libarchive's writer): real layouts, extras and hostile ones.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zaltrin::test {

struct TarEntry {
  enum class Type { File, Folder, Symlink, Hardlink, CharDevice, Fifo };
  std::string name;
  std::string content;  // a file's bytes
  Type type = Type::File;
  std::string link;  // the target of a link
  unsigned mode = 0644;
};

void write_tar_bz2(const std::filesystem::path& path, const std::vector<TarEntry>& entries);
// The same as an xz tar.
void write_tar_xz(const std::filesystem::path& path, const std::vector<TarEntry>& entries);

// A bzip2 tar whose one file entry declares declared_bytes in its header but carries only a few bytes,
// as a decompression bomb starts.
void write_tar_bz2_declaring(const std::filesystem::path& path, const std::string& name,
                             uint64_t declared_bytes);

// The GigaAM archive's layout: its top folder with the two model files and some extras.
std::vector<TarEntry> gigaam_archive_entries(const std::string& model, const std::string& tokens);

}  // namespace zaltrin::test
