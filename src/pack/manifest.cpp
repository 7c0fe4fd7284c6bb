/*
 * Reads a pack's manifest in one forward pass. parse_manifest walks the top object, read_files its
 * array and read_entry each object inside; all three advance the same JsonReader, so a value must
 * be read or skipped before the next key is asked for. The first error ends the parse, and no
 * partial list is returned.
 */
#include "pack/manifest.h"
#include "util/try.h"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace zaltrin::pack {
namespace {

using util::JsonReader;
using util::JsonResult;

constexpr std::string_view kFiles = "files";
// The order matters: read_entry uses the position as field number (0 id, 1 path, 2 size, 3 sha256)
// and treats 2 as the numeric one.
constexpr std::array<std::string_view, 4> kEntryFields = {"id", "path", "size", "sha256"};

JsonResult<ManifestEntry> read_entry(JsonReader& reader) {
  // Unknown keys may repeat like any skipped content; the four fields may not.
  ZCHECK(reader.begin_object(JsonReader::Keys::Any));
  ManifestEntry entry;
  // Tracks presence apart from the value, so an empty text or a size of 0 still counts as given.
  std::array<bool, kEntryFields.size()> seen{};
  for (;;) {
    ZTRY(key, reader.next_key());
    if (!key) break;
    size_t field = 0;
    while (field < kEntryFields.size() && kEntryFields[field] != *key) ++field;
    if (field == kEntryFields.size()) {
      ZCHECK(reader.ignore_value());
      continue;
    }
    if (seen[field])
      return std::unexpected(reader.error(fmt::format("duplicate field `{}`", kEntryFields[field])));
    seen[field] = true;
    if (field == 2) {
      ZTRY(size, reader.read_u64());
      entry.size = size;
      continue;
    }
    ZTRY(text, reader.read_string());
    (field == 0 ? entry.id : field == 1 ? entry.path : entry.sha256) = std::move(text);
  }
  for (size_t field = 0; field < kEntryFields.size(); ++field) {
    if (!seen[field])
      return std::unexpected(reader.error(fmt::format("missing field `{}`", kEntryFields[field])));
  }
  return entry;
}

JsonResult<std::vector<ManifestEntry>> read_files(JsonReader& reader) {
  ZCHECK(reader.begin_array());
  std::vector<ManifestEntry> files;
  for (;;) {
    ZTRY(more, reader.has_next_element());
    if (!more) return files;
    ZTRY(entry, read_entry(reader));
    files.push_back(std::move(entry));
  }
}

}  // namespace

JsonResult<Manifest> parse_manifest(std::string_view text) {
  JsonReader reader(text);
  ZCHECK(reader.begin_object(JsonReader::Keys::Any));
  // The optional tells an absent list from an empty one: {"files":[]} gives a manifest without
  // entries, {} fails as a missing field.
  std::optional<std::vector<ManifestEntry>> files;
  for (;;) {
    ZTRY(key, reader.next_key());
    if (!key) break;
    if (*key != kFiles) {
      ZCHECK(reader.ignore_value());
      continue;
    }
    if (files) return std::unexpected(reader.error(fmt::format("duplicate field `{}`", kFiles)));
    ZTRY(read, read_files(reader));
    files = std::move(read);
  }
  if (!files) return std::unexpected(reader.error(fmt::format("missing field `{}`", kFiles)));
  ZCHECK(reader.finish());
  return Manifest{std::move(*files)};
}

}  // namespace zaltrin::pack
