#pragma once
// The storage folder's questions, each answered here and nowhere else, each with one meaning:
//
//  - Is a name taken? When any directory entry stands under it, of any kind: a file, a folder, a named
//    pipe, a link (also one that leads nowhere or to itself). A link is never followed to decide.
//  - Is this file the copy of that source? When it is a regular file of its own — not a link, not the
//    source itself under another name or path (the same device and inode) — holding the source's bytes.
//  - May a source go? When its copy, as it stands, is the copy of the source as it stands, and no job
//    works on the source itself; then the copy is flushed to the disk, the source set aside under a
//    hidden name in its own folder, and deleted only if the copy still stands, unchanged, without it (a
//    copy that is the source seen through a second mount goes with the source's name, and the source
//    comes back).
//  - Is a path inside the storage folder? When one of the folders that hold it is the storage folder
//    itself, by device and inode, whatever text reaches it (a link, "dir/.", a bind mount).
//
// The copy into the storage folder, the import and the watched folders ask these here.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/regular_file.h"
#include "storage/same_contents.h"

namespace zaltrin::storage {

// What stands under a name, as the directory entry itself says (a link is not followed).
struct NameHolder {
  bool regular_file = false;
  uint64_t size_bytes = 0;
  FileStamp stamp;
};

// The entry under path: none when the name is free, the system's error number when that cannot be told
// (a folder on the way that cannot be searched, a name past the file system's limit).
[[nodiscard]] std::expected<std::optional<NameHolder>, int> name_holder(const std::string& path);

// Opens a recording to copy or to compare, links followed (the user's pick may be one): EINVAL when it
// is not a regular file, which is never opened to wait on, else the system's error number.
[[nodiscard]] std::expected<platform::RegularFile, int> open_source(const std::string& path);

// Whether the file at `copy` is the copy of `source` (see above). `source` is the recording as the user
// or the watched folder names it: a link to it is followed. False when the copy is anything but such a
// file or cannot be read; the system's error number when the source cannot be read (EINVAL when it is
// not a regular file, which is never opened to wait on), ECANCELED when `cancel` was set during the
// comparison.
[[nodiscard]] std::expected<bool, int> is_copy_of(const std::string& copy, const std::string& source,
                                                  const std::atomic<bool>& cancel);

// What became of a source whose copy should stand in the storage folder.
enum class SourceRemoval {
  Removed,
  Kept,    // it may not go: no separate copy holds its bytes, a job works on it, or there is a doubt
  Failed,  // it may go, but the file system refused (logged)
};

// Deletes `source` when it may go: the file at `copy_path` is its copy and `source_has_job` answers
// false. That question is asked after the files were read, so it may take the database lock; an error
// counts as a job. The copy and its folder are flushed to the disk first; then the source is set aside in
// SET_ASIDE_FOLDER beside it and deleted there only once the copy is seen standing, unchanged, without it.
// A refused deletion (or a flush that fails) is logged under "watch" as "cannot remove {}: {}", once for
// a file until the refusal or the file changes, so that a folder on a write-protected card does not fill
// the log scan after scan.
using SourceHasJob = std::function<bool(const std::string& source)>;
SourceRemoval remove_copied_source(const std::string& source, const std::string& copy_path,
                                   const SourceHasJob& source_has_job);

// The hidden folder, beside a source, in which it waits while it is being removed.
inline constexpr std::string_view SET_ASIDE_FOLDER = ".zaltrin-aside";

// Puts back under their names the sources that a removal cut short by a crash left set aside, in the
// folder and in its sub-folders (links not followed, as deep as a watched folder is walked). A name taken
// meanwhile keeps the recording where it waits, and a warning says where.
void put_back_sources_set_aside(const std::string& folder);

// Deletes the recording at path when it lies in the storage folder, as a file of its own (never a link,
// never a folder): its folder is the one the path leads to, links followed, and that folder is inside
// the storage folder by identity. False when it lies elsewhere (nothing is done); the system's error
// number when it cannot be deleted (EISDIR for a folder, EPERM for anything else that is not a file).
[[nodiscard]] std::expected<bool, int> delete_stored_recording(const std::string& storage_dir,
                                                               const std::string& path);

// The storage folder as one import or one scan sees it. Answers of `contains` are kept by the folder
// that holds the path, so the files of one folder cost one walk up.
class StorageFolder {
 public:
  // `dir`: the storage_dir setting; blank (after trimming white space) means none.
  explicit StorageFolder(std::string_view dir);

  // The folder as the copies name it: the setting without its surrounding white space.
  const std::string& path() const { return path_; }
  bool blank() const { return path_.empty(); }
  // Whether the folder was there, as a folder, when this object was made.
  bool present() const { return identity_.has_value(); }

  // Whether path lies in the storage folder at any depth (see above). The walk starts at the nearest
  // folder of the path that exists. Nothing lies in a storage folder that is blank or does not exist.
  bool contains(std::string_view path) const;

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
  };
  bool folder_lies_inside(const std::string& folder) const;
  friend std::expected<bool, int> delete_stored_recording(const std::string&, const std::string&);
  bool lies_inside(platform::UniqueFd at) const;

  std::string path_;
  std::optional<Identity> identity_;
  mutable std::unordered_map<std::string, bool> answers_;  // by the text of the folder holding a path
};

}  // namespace zaltrin::storage
