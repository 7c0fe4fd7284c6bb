#pragma once
// manifest.json of a model pack: {"files":[{"id","path","size","sha256"}, ...]}.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"

namespace zaltrin::pack {

inline constexpr std::string_view MANIFEST_FILE_NAME = "manifest.json";

struct ManifestEntry {
  std::string id;      // which model file, compared exactly with the target table
  std::string path;    // inside the pack, relative; "\" and "/" both separate folders
  uint64_t size = 0;   // bytes
  std::string sha256;  // hexadecimal, letters in either case
};

struct Manifest {
  std::vector<ManifestEntry> files;  // in the order they are installed
};

// Strict: `files` is required and may not repeat; each entry needs its four keys once each, `size` a
// non-negative JSON integer; other keys are skipped; only white space may follow the object. The error
// is the JSON reader's message with its line and column.
[[nodiscard]] util::JsonResult<Manifest> parse_manifest(std::string_view text);

}  // namespace zaltrin::pack
