#pragma once
// The storage folder's questions, each answered here and nowhere else, each with one meaning:
//
//  - Is a name taken? When any directory entry stands under it, of any kind: a file, a folder, a named
//    pipe, a link (also one that leads nowhere or to itself). A link is never followed to decide.
//  - Is this file the copy of that source? When it is a regular file of its own — not a link, not the
//    source itself under another name or path (the same device and inode), not a pair once found to be one
//    file seen through two mounts — holding the source's bytes.
//  - Is a path inside the storage folder? When one of the folders that hold it is the storage folder
//    itself, by device and inode, whatever text reaches it (a link, "dir/.", a bind mount). A folder that
//    shows its mark at another path (a FUSE or network view of it, a copy of it on another drive) is not
//    the storage folder: nothing there is taken or deleted as lying in it.
//  - Is the folder there the storage folder? When it holds its mark as the database remembers it
//    (storage_mark.h): a folder without it is one standing where the storage folder was (a drive's empty
//    mount point), not it.
//
// The copy into the storage folder, the import, the watched folders and the removal of a watched source
// (worker/removal/source_removal.h) ask these here.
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
#include "storage/files/same_contents.h"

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

// Opens the file at path as a copy is opened, the one way: its own directory entry, only when that is a
// regular file (never through a link, never a named pipe), the open file being the entry that was looked
// at. EINVAL for anything else under the name, else the system's error number.
[[nodiscard]] std::expected<platform::RegularFile, int> open_copy(const std::string& path);

// Whether the file at `copy` is the copy of `source` (see above). `source` is the recording as the user
// or the watched folder names it: a link to it is followed. False when the copy is anything but such a
// file or cannot be read; the system's error number when the source cannot be read (EINVAL when it is
// not a regular file, which is never opened to wait on), ECANCELED when `cancel` was set during the
// comparison.
[[nodiscard]] std::expected<bool, int> is_copy_of(const std::string& copy, const std::string& source,
                                                  const std::atomic<bool>& cancel);

// The same for the two files open already, as open_copy and open_source (or open_copy) opened them from
// these paths: the caller compares what it holds.
[[nodiscard]] std::expected<bool, int> is_copy_of(const platform::RegularFile& copy,
                                                  const std::string& copy_path,
                                                  const platform::RegularFile& source,
                                                  const std::string& source_path,
                                                  const std::atomic<bool>& cancel);

// Notes that the source and the "copy" at these paths proved to be one file seen through two mounts (an
// overlay whose upper layer is the storage folder, a FUSE or network view of the watched folder): their
// device numbers differ, so nothing but setting the source aside tells. Remembered by both paths and the
// file's size, which a rename through such a view keeps even where its inode number and times do not, so
// that the file is neither taken for its own copy again nor set aside at every scan.
void note_one_file(const std::string& source, const std::string& copy, int64_t size);

// Deletes the recording at path when it lies in the storage folder, as a file of its own (never a link,
// never a folder): its folder is the one the path leads to, links followed, and that folder is inside
// the storage folder by identity. False when it lies elsewhere (nothing is done); the system's error
// number when it cannot be deleted (EISDIR for a folder, EPERM for anything else that is not a file).
[[nodiscard]] std::expected<bool, int> delete_stored_recording(const std::string& storage_dir,
                                                               const std::string& path);

// Where a path lies as the storage folder sees it.
enum class Place {
  Outside,
  Inside,         // in the storage folder (by identity), at any depth
  SeenElsewhere,  // in a folder that shows the storage folder's mark at another path: the storage folder
                  // seen through a second mount (sshfs, bindfs, an overlay), or a copy of it elsewhere
};

// The storage folder as one import or one scan sees it. Answers are kept by the folder that holds the
// path, so the files of one folder cost one walk up.
class StorageFolder {
 public:
  // `dir`: the storage_dir setting; blank (after trimming white space) means none. `mark`: its mark's text
  // as the database remembers it; none while none is (the mark the folder holds is then taken as it is).
  explicit StorageFolder(std::string_view dir, std::optional<std::string> mark = std::nullopt);

  // The folder as the copies name it: the setting without its surrounding white space.
  const std::string& path() const { return path_; }
  bool blank() const { return path_.empty(); }
  // Whether the folder at its path held the mark then: it is the storage folder.
  bool is_itself() const { return itself_; }

  // Whether path lies in the storage folder at any depth (see above). The walk starts at the nearest
  // folder of the path that exists. Nothing lies in a storage folder that is blank or does not exist.
  bool contains(std::string_view path) const { return place_of(path) == Place::Inside; }
  Place place_of(std::string_view path) const;

 private:
  Place folder_place(const std::string& folder) const;
  friend std::expected<bool, int> delete_stored_recording(const std::string&, const std::string&);
  Place place_of_folder(platform::UniqueFd at) const;

  std::string path_;
  std::optional<FileId> identity_;
  std::optional<std::string> marker_;  // the mark's text: as remembered, else what the folder holds
  bool itself_ = false;
  mutable std::unordered_map<std::string, Place> answers_;  // by the text of the folder holding a path
};

}  // namespace zaltrin::storage
