#pragma once
// One watched folder, and the list of them that the settings keep under the key watch_folders as the
// compact JSON text of an array.
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"

namespace zaltrin::storage {

struct WatchFolder {
  std::string path;
  bool recursive = false;
  // Files imported from this folder are copied into the storage folder.
  bool copy_to_work = false;
  // After such a copy the source file is deleted (no effect without copy_to_work).
  bool delete_source = false;

  bool operator==(const WatchFolder&) const = default;
};

// Reads the stored text strictly: one array; each element an object with `path` (string) and
// `recursive` (boolean) required, `copyToWork` and `deleteSource` optional booleans (null is an
// error), other keys ignored, a key given twice an error; or an array of 2 to 4 values in that order.
// Nothing but white space may follow the array. One bad element fails the whole list.
[[nodiscard]] util::JsonResult<std::vector<WatchFolder>> parse_watch_folders(std::string_view text);

// The same rules for a value already parsed (the `watchFolders` field sent by the front end); a path
// holding a NUL character is refused too (util::json_to_path).
[[nodiscard]] util::JsonResult<std::vector<WatchFolder>> watch_folders_from_json(const util::Json& value);

// [{"path":"...","recursive":true,"copyToWork":false,"deleteSource":false}, ...] in list order.
util::Json watch_folders_to_json(const std::vector<WatchFolder>& folders);

}  // namespace zaltrin::storage
