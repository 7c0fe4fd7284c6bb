#pragma once
// Whether two files hold the same bytes, and what such comparisons found, remembered while the files do
// not change: a recording in a watched folder that keeps being skipped is compared with its copy in the
// storage folder at every retry otherwise, both read whole each time.
//
// A file is known by its stamp: which file it is (device and inode), its size and the times of its last
// write and its last change of any kind (a write that puts the last-write time back still moves the change
// time). An answer is remembered only while both change times are settled, that is old enough that the
// file system's clock (a jiffy, or the two seconds of FAT, whose inode numbers come from the file's place
// in its folder) has moved on since: a file written later under the same inode cannot carry the same
// stamp then.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "util/files.h"

namespace zaltrin::storage {

using util::file_id;
using util::FileId;

struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  FileId id() const { return {device, inode}; }
  auto operator<=>(const FileStamp&) const = default;
};

// The stamp of what stat answered, of an open file, or of the directory entry at a path (a link is not
// followed); none when it cannot be read.
FileStamp stamp_from(const struct stat& info);
std::optional<FileStamp> stamp_of(int fd);
std::optional<FileStamp> stamp_at(const std::string& path);

// Whether two open files hold the same bytes: read block by block from their starts up to the first
// difference (files of other sizes differ at once), or answered from an earlier comparison of the two
// files as they stand. The system's error number when `first` cannot be read (a read error of `second` is
// a difference), ECANCELED when `cancel` was set between two blocks. Both must be regular files: the
// caller opened them and knows (storage_folder.h answers whether a file is the copy of another).
[[nodiscard]] std::expected<bool, int> same_contents(int first, int second, const std::atomic<bool>& cancel);

// Whether two open files hold the same bytes as they are read now, both read whole from their starts: no
// remembered answer is taken or kept, since a file system that caches what it says of a file (a FUSE view,
// a network share) may show a stamp that no longer holds. The system's error number when either cannot be
// read.
[[nodiscard]] std::expected<bool, int> same_contents_read_now(int first, int second);

// A hash of the open file's first 64 KiB, read where they are (the file's offset stays): files of one size
// whose heads differ differ. Remembered by the file's stamp once it is settled; the system's error number
// when the file cannot be read.
[[nodiscard]] std::expected<size_t, int> head_hash(int fd);

// The head hash of the file of that stamp, when one is remembered (no file is read).
std::optional<size_t> known_head_hash(const FileStamp& stamp);

// Notes that the file at copy_path was just made from a source of that stamp and head hash, which did not
// change while it was read: the two hold the same bytes, and the copy has the source's head. The copy's own
// change time is that of its making; no other file can come to share it unless it is made under the copy's
// inode within the same tick of the clock, which nothing does in the storage folder: its head is
// remembered at once. That the two are the same is remembered only for a source whose change time is
// settled.
void remember_copy(const FileStamp& source, size_t source_head, const std::string& copy_path);

// For tests: how old a change time must be to count as settled (five seconds otherwise).
void set_settled_age(std::chrono::nanoseconds age);

}  // namespace zaltrin::storage
