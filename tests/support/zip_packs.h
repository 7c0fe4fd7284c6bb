#pragma once
// ZIP archives made at test time: written by hand (store, Deflate and Zstandard entries, names as raw
// bytes with or without the UTF-8 flag) or by 7-Zip (every method it writes).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zaltrin::test {

struct ZipItem {
  enum class Method { Store, Deflate, Zstd };
  std::string name;  // stored as these bytes
  std::string content;
  Method method = Method::Store;
  bool utf8_flag = true;  // general purpose bit 11: the name is UTF-8
};

void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items);

// 7z a -tzip -mm=<method> of everything inside folder (names relative to it); method is 7-Zip's name
// ("Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd", "XZ").
void write_zip_7z(const std::filesystem::path& path, const std::filesystem::path& folder,
                  const std::string& method);

// The parts of a zip archive held in memory (libzip, with its consistency checks), in archive order: name
// and content. A damaged archive fails the test and gives none.
std::vector<std::pair<std::string, std::string>> read_zip(const std::string& bytes);

// The SHA-256 of the bytes, as 64 lowercase hexadecimal digits.
std::string sha256_hex(const std::string& bytes);

}  // namespace zaltrin::test
