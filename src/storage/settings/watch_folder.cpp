/*
 * Turns the list of watched folders into JSON and back, with one strict reader for both the stored
 * text and values already parsed. Each element is read as an object or an array depending on its
 * first token, and both forms go through one table of fields, which sets names, positions and
 * readers. The first error ends the whole read through ZTRY and ZCHECK, so a partial list is never
 * returned.
 */
#include "storage/settings/watch_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "util/try.h"

namespace zaltrin::storage {
namespace {

using util::Json;
using util::JsonReader;
using util::JsonResult;

// The numbers repeat REQUIRED_FIELDS and the length of FIELDS, and must change with them.
constexpr std::string_view EXPECTED_ELEMENT = "struct WatchFolder with 2 to 4 elements";

// The record's fields in the order of its array form; the first two are required in both forms.
struct Field {
  std::string_view name;
  // A plain function pointer, so that read_path and the instances of read_into fit in the same
  // table.
  JsonResult<void> (*read)(JsonReader&, WatchFolder&);
};

// Member says where the value goes and Read which reader method fetches it. A failed read returns
// before the assignment, leaving the folder as it was.
template <auto Member, auto Read>
JsonResult<void> read_into(JsonReader& reader, WatchFolder& folder) {
  ZTRY(value, (reader.*Read)());
  folder.*Member = std::move(value);
  return {};
}

// A path with a NUL character is refused: the file system would read it only up to there.
JsonResult<void> read_path(JsonReader& reader, WatchFolder& folder) {
  ZTRY(text, reader.read_string());
  if (text.find('\0') != std::string::npos)
    return std::unexpected(reader.error("invalid value: a path or address with a NUL character"));
  folder.path = std::move(text);
  return {};
}

// Position has meaning in the array form, and the first REQUIRED_FIELDS entries are the mandatory
// ones. Inserting or reordering entries would change how stored arrays are read; a new optional
// field belongs at the end.
constexpr Field FIELDS[] = {
    {"path", read_path},
    {"recursive", read_into<&WatchFolder::recursive, &JsonReader::read_bool>},
    {"copyToWork", read_into<&WatchFolder::copy_to_work, &JsonReader::read_bool>},
    {"deleteSource", read_into<&WatchFolder::delete_source, &JsonReader::read_bool>},
};
constexpr size_t REQUIRED_FIELDS = 2;

// The object form: the fields by name, other keys skipped unread.
JsonResult<WatchFolder> read_folder_object(JsonReader& reader) {
  ZCHECK(reader.begin_object());
  WatchFolder folder;
  // Presence is tracked apart from the values, because a `recursive` given as false looks the same
  // as one left out.
  bool seen[std::size(FIELDS)] = {};
  while (true) {
    ZTRY(key, reader.next_key());
    if (!key) break;
    const auto field = std::ranges::find(FIELDS, *key, &Field::name);
    if (field == std::end(FIELDS)) {
      // The value has to be consumed even though it is unwanted, or the reader would not stand at
      // the next key.
      ZCHECK(reader.ignore_value());
      continue;
    }
    ZCHECK(field->read(reader, folder));
    seen[field - std::begin(FIELDS)] = true;
  }
  // Checked only after the object ends, since keys may come in any order; the error names the
  // first missing field in table order.
  for (size_t i = 0; i < REQUIRED_FIELDS; ++i) {
    if (!seen[i]) return std::unexpected(reader.error(fmt::format("missing field `{}`", FIELDS[i].name)));
  }
  return folder;
}

// The array form: 2 to 4 values in field order.
JsonResult<WatchFolder> read_folder_array(JsonReader& reader) {
  ZCHECK(reader.begin_array());
  WatchFolder folder;
  size_t count = 0;
  while (true) {
    ZTRY(more, reader.has_next_element());
    if (!more) break;
    // Tested before the read, because a fifth element would index past the end of FIELDS. With
    // ["/a", true] the loop stops at a count of 2 and both copy flags keep their false default.
    if (count == std::size(FIELDS))
      return std::unexpected(reader.error(fmt::format("invalid length, expected {}", EXPECTED_ELEMENT)));
    ZCHECK(FIELDS[count].read(reader, folder));
    ++count;
  }
  if (count < REQUIRED_FIELDS) {
    return std::unexpected(
        reader.error(fmt::format("invalid length {}, expected {}", count, EXPECTED_ELEMENT)));
  }
  return folder;
}

JsonResult<WatchFolder> read_folder(JsonReader& reader) {
  switch (reader.peek()) {
    case JsonReader::Kind::Object:
      return read_folder_object(reader);
    case JsonReader::Kind::Array:
      return read_folder_array(reader);
    default:
      return std::unexpected(
          reader.error(fmt::format("invalid type: {}, expected struct WatchFolder", reader.describe_next())));
  }
}

}  // namespace

JsonResult<std::vector<WatchFolder>> parse_watch_folders(std::string_view text) {
  JsonReader reader(text);
  ZCHECK(reader.begin_array());
  std::vector<WatchFolder> folders;
  while (true) {
    ZTRY(more, reader.has_next_element());
    if (!more) break;
    ZTRY(folder, read_folder(reader));
    folders.push_back(std::move(folder));
  }
  ZCHECK(reader.finish());
  return folders;
}

// The type is checked first so that the error names what was sent. Invalid UTF-8 is replaced while
// dumping, where the default handler would throw.
JsonResult<std::vector<WatchFolder>> watch_folders_from_json(const Json& value) {
  if (!value.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", util::json_type_name(value)));
  }
  // One reader for both forms: the value's compact text goes through the stored text's rules.
  return parse_watch_folders(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// All four keys are written even at their defaults, so the result meets the required fields of the
// object form.
Json watch_folders_to_json(const std::vector<WatchFolder>& folders) {
  Json array = Json::array();
  for (const auto& folder : folders) {
    Json object = Json::object();
    object["path"] = folder.path;
    object["recursive"] = folder.recursive;
    object["copyToWork"] = folder.copy_to_work;
    object["deleteSource"] = folder.delete_source;
    array.push_back(std::move(object));
  }
  return array;
}

}  // namespace zaltrin::storage
