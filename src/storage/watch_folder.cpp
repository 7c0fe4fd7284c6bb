/*
 * Reads the list of watched folders from JSON text or from an already parsed value, and writes it
 * back as JSON. A folder may be an object or an array in the order path, recursive, copyToWork,
 * deleteSource; the last two may be left out and then keep the struct's defaults. The text is read
 * in one pass, each element going to the reader for its kind, while a parsed value goes through
 * folder_from_json. The first bad element fails the whole list, so callers get no partial one.
 */
#include "storage/watch_folder.h"

#include <fmt/format.h>

#include <optional>

namespace zaltrin::storage {
namespace {

using util::Json;
using util::JsonReader;
using util::JsonResult;

constexpr std::string_view EXPECTED_ELEMENT = "struct WatchFolder with 2 to 4 elements";

// Takes the keys in any order and skips unknown ones; in this loop a later value overwrites an
// earlier one. The two required fields are gathered in optionals, so that once the object ends a
// missing field can be told from an empty path or a false flag.
JsonResult<WatchFolder> read_folder_object(JsonReader& reader) {
  if (auto ok = reader.begin_object(); !ok) return std::unexpected(ok.error());
  std::optional<std::string> path;
  std::optional<bool> recursive;
  WatchFolder folder;
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    // The outer result carries a reading error, the inner optional the key; no key means the
    // object has ended.
    if (!*key) break;
    const std::string& name = **key;
    if (name == "path") {
      auto value = reader.read_string();
      if (!value) return std::unexpected(value.error());
      path = std::move(*value);
    } else if (name == "recursive" || name == "copyToWork" || name == "deleteSource") {
      auto value = reader.read_bool();
      if (!value) return std::unexpected(value.error());
      if (name == "recursive")
        recursive = *value;
      else if (name == "copyToWork")
        folder.copy_to_work = *value;
      else
        folder.delete_source = *value;
    } else if (auto skipped = reader.ignore_value(); !skipped) {
      return std::unexpected(skipped.error());
    }
  }
  if (!path) return std::unexpected(reader.error("missing field `path`"));
  if (!recursive) return std::unexpected(reader.error("missing field `recursive`"));
  folder.path = std::move(*path);
  folder.recursive = *recursive;
  return folder;
}

// The position alone says which field a value fills: ["/a", true, false] sets the path, recursive
// and copy_to_work, and leaves delete_source at its default.
JsonResult<WatchFolder> read_folder_array(JsonReader& reader) {
  if (auto ok = reader.begin_array(); !ok) return std::unexpected(ok.error());
  WatchFolder folder;
  size_t count = 0;
  while (true) {
    auto more = reader.has_next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (count == 0) {
      auto value = reader.read_string();
      if (!value) return std::unexpected(value.error());
      folder.path = std::move(*value);
    } else if (count < 4) {
      auto value = reader.read_bool();
      if (!value) return std::unexpected(value.error());
      (count == 1 ? folder.recursive : count == 2 ? folder.copy_to_work : folder.delete_source) = *value;
    } else {
      // A fifth element is refused as soon as it is seen, before the array's length is known, so
      // this message gives no count.
      return std::unexpected(reader.error(fmt::format("invalid length, expected {}", EXPECTED_ELEMENT)));
    }
    ++count;
  }
  // The path and the recursive flag are required: ["/a"] ends with count 1 and is refused.
  if (count < 2) {
    return std::unexpected(
        reader.error(fmt::format("invalid length {}, expected {}", count, EXPECTED_ELEMENT)));
  }
  return folder;
}

// Accepts the same two forms as the readers above, but from a value in memory, so its errors are
// plain messages without the reader's part in them.
JsonResult<WatchFolder> folder_from_json(const Json& value) {
  WatchFolder folder;
  if (value.is_object()) {
    auto path = value.find("path");
    // Both required keys are looked up before either is converted, so {"path": 5} is reported as
    // lacking `recursive`, not for its path.
    if (path == value.end()) return std::unexpected("missing field `path`");
    auto recursive = value.find("recursive");
    if (recursive == value.end()) return std::unexpected("missing field `recursive`");
    auto text = util::json_to_path(*path);
    if (!text) return std::unexpected(text.error());
    auto flag = util::json_to_bool(*recursive);
    if (!flag) return std::unexpected(flag.error());
    folder.path = std::move(*text);
    folder.recursive = *flag;
    // Pairs each optional key with the field it sets. An absent key leaves the default; a present
    // one must convert to a bool.
    for (auto [key, field] :
         {std::pair{"copyToWork", &folder.copy_to_work}, {"deleteSource", &folder.delete_source}}) {
      auto found = value.find(key);
      if (found == value.end()) continue;
      auto optional_flag = util::json_to_bool(*found);
      if (!optional_flag) return std::unexpected(optional_flag.error());
      *field = *optional_flag;
    }
    return folder;
  }
  if (value.is_array()) {
    // Checked before any element is touched: at least 2 makes value[0] and the recursive flag
    // certain, and at most 4 keeps the index into the three flags below in range.
    if (value.size() < 2 || value.size() > 4) {
      return std::unexpected(fmt::format("invalid length {}, expected {}", value.size(), EXPECTED_ELEMENT));
    }
    auto text = util::json_to_path(value[0]);
    if (!text) return std::unexpected(text.error());
    folder.path = std::move(*text);
    // In array order after the path, so element i sets flags[i - 1]: element 1 is recursive,
    // element 3 delete_source.
    bool* flags[] = {&folder.recursive, &folder.copy_to_work, &folder.delete_source};
    for (size_t i = 1; i < value.size(); ++i) {
      auto flag = util::json_to_bool(value[i]);
      if (!flag) return std::unexpected(flag.error());
      *flags[i - 1] = *flag;
    }
    return folder;
  }
  return std::unexpected(
      fmt::format("invalid type: {}, expected struct WatchFolder", util::json_type_name(value)));
}

}  // namespace

JsonResult<std::vector<WatchFolder>> parse_watch_folders(std::string_view text) {
  JsonReader reader(text);
  if (auto ok = reader.begin_array(); !ok) return std::unexpected(ok.error());
  std::vector<WatchFolder> folders;
  while (true) {
    auto more = reader.has_next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    JsonResult<WatchFolder> folder;
    // Only looks at the next value's kind; the function chosen consumes the opening bracket or
    // brace itself.
    switch (reader.peek()) {
      case JsonReader::Kind::Object:
        folder = read_folder_object(reader);
        break;
      case JsonReader::Kind::Array:
        folder = read_folder_array(reader);
        break;
      default:
        return std::unexpected(reader.error(
            fmt::format("invalid type: {}, expected struct WatchFolder", reader.describe_next())));
    }
    if (!folder) return std::unexpected(folder.error());
    folders.push_back(std::move(*folder));
  }
  // The folders are handed out only once the reader also accepts the end of the text after the
  // closing bracket.
  if (auto done = reader.finish(); !done) return std::unexpected(done.error());
  return folders;
}

JsonResult<std::vector<WatchFolder>> watch_folders_from_json(const Json& value) {
  if (!value.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", util::json_type_name(value)));
  }
  std::vector<WatchFolder> folders;
  folders.reserve(value.size());
  for (const auto& element : value) {
    auto folder = folder_from_json(element);
    if (!folder) return std::unexpected(folder.error());
    folders.push_back(std::move(*folder));
  }
  return folders;
}

Json watch_folders_to_json(const std::vector<WatchFolder>& folders) {
  Json array = Json::array();
  for (const auto& folder : folders) {
    // Writes all four keys, even flags at their defaults, so reading the list back does not depend
    // on those defaults. A folder read from the array form comes out as an object.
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
