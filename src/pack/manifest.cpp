#include "pack/manifest.h"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace zaltrin::pack {
namespace {

using util::JsonReader;
using util::JsonResult;

constexpr std::string_view kFiles = "files";
constexpr std::array<std::string_view, 4> kEntryFields = {"id", "path", "size", "sha256"};

JsonResult<ManifestEntry> read_entry(JsonReader& reader) {
  // Unknown keys may repeat like any skipped content; the four fields may not.
  if (auto begun = reader.begin_object(JsonReader::Keys::Any); !begun) return std::unexpected(begun.error());
  ManifestEntry entry;
  std::array<bool, kEntryFields.size()> seen{};
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    size_t field = 0;
    while (field < kEntryFields.size() && kEntryFields[field] != **key) ++field;
    if (field == kEntryFields.size()) {
      if (auto skipped = reader.ignore_value(); !skipped) return std::unexpected(skipped.error());
      continue;
    }
    if (seen[field])
      return std::unexpected(reader.error(fmt::format("duplicate field `{}`", kEntryFields[field])));
    seen[field] = true;
    if (field == 2) {
      auto size = reader.read_u64();
      if (!size) return std::unexpected(size.error());
      entry.size = *size;
      continue;
    }
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    (field == 0 ? entry.id : field == 1 ? entry.path : entry.sha256) = std::move(*text);
  }
  for (size_t field = 0; field < kEntryFields.size(); ++field) {
    if (!seen[field])
      return std::unexpected(reader.error(fmt::format("missing field `{}`", kEntryFields[field])));
  }
  return entry;
}

JsonResult<std::vector<ManifestEntry>> read_files(JsonReader& reader) {
  if (auto begun = reader.begin_array(); !begun) return std::unexpected(begun.error());
  std::vector<ManifestEntry> files;
  for (;;) {
    auto more = reader.has_next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return files;
    auto entry = read_entry(reader);
    if (!entry) return std::unexpected(entry.error());
    files.push_back(std::move(*entry));
  }
}

}  // namespace

JsonResult<Manifest> parse_manifest(std::string_view text) {
  JsonReader reader(text);
  if (auto begun = reader.begin_object(JsonReader::Keys::Any); !begun) return std::unexpected(begun.error());
  std::optional<std::vector<ManifestEntry>> files;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (**key != kFiles) {
      if (auto skipped = reader.ignore_value(); !skipped) return std::unexpected(skipped.error());
      continue;
    }
    if (files) return std::unexpected(reader.error(fmt::format("duplicate field `{}`", kFiles)));
    auto read = read_files(reader);
    if (!read) return std::unexpected(read.error());
    files = std::move(*read);
  }
  if (!files) return std::unexpected(reader.error(fmt::format("missing field `{}`", kFiles)));
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return Manifest{std::move(*files)};
}

}  // namespace zaltrin::pack
