#pragma once
// Whole-file writes for files built in memory.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace zaltrin::util {

// The longest file name (one path component) that the usual Linux file systems take, in bytes.
inline constexpr size_t FILE_NAME_MAX_BYTES = 255;

// The refusal of a link that the kernel's protected_symlinks rule would not follow; {} is the link.
inline constexpr std::string_view FOREIGN_LINK_REFUSED =
    "refused to follow another user's link in a shared folder: {}";

// The refusal of a target that is neither a regular file nor a folder (a named pipe, a socket, a
// device); {} is that target, the end of the link chain.
inline constexpr std::string_view NOT_A_FILE_REFUSED = "refused to replace what is not a regular file: {}";

// Creates the file, or replaces an existing one, with all the bytes, never leaving a half-written file
// under the name: the bytes go to a new hidden file in the same folder (".zaltrin-<16 hex digits>.tmp",
// short whatever the target's name), which is flushed to the disk (fsync) and then renamed over the
// target; the folder is flushed after the rename. A path that is a symbolic link is written through: the
// file at the end of the link chain is replaced in its own folder (a dangling link's missing file is
// created) and the links stay. Links are followed only where the kernel would follow them for this
// process: a link in a sticky world-writable folder that belongs neither to the process's user nor to
// the folder's owner fails the write with FOREIGN_LINK_REFUSED naming it, whichever hop of the chain it
// is. Only a regular file is replaced: a named pipe, a socket or a device at the end of the chain fails
// the write with NOT_A_FILE_REFUSED naming it (a folder with the system's "Is a directory" text). A
// replaced regular file's permission bits are kept. On any failure (disk full, a file-size limit, the
// target a folder, a link loop, ...) the temporary file is removed, whatever stood under the name is
// left untouched, and the answer is the operating system's error text ("... (os error N)"); a temporary
// file that cannot be removed then (its share stopped answering) is removed by the process's next write
// into its folder that succeeds. A write made by a work whose caller has given up on it by the time the
// bytes are on the disk (util/given_up.h) puts nothing in place either: it fails as canceled (ECANCELED).
// On a file system that keeps no modes (FAT), the replacing file has the mode the mount gives every file.
[[nodiscard]] std::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                                std::string_view bytes);

// Writes all the bytes to the open file, going on after short writes and interruptions: 0, or the errno of
// the failure.
[[nodiscard]] int write_all(int fd, std::string_view bytes);

// Writes an open file's bytes to the disk (fsync) and closes it, whatever happens: 0, or the errno of the
// first failure. A file whose flush or close fails may not hold what its writes were told had gone.
[[nodiscard]] int flush_and_close(int fd);

// Flushes a folder's entries to the disk (a name made, renamed or removed in it survives a power cut);
// the system's error number when that fails. A file system that has no folder to flush counts as done.
[[nodiscard]] std::expected<void, int> sync_folder(const std::filesystem::path& folder);
// The same for a folder that is open already.
[[nodiscard]] std::expected<void, int> sync_folder(int folder_fd);

// Whether name is one of write_whole_file's temporary file names.
bool is_whole_file_temp_name(std::string_view name);

// Whether error_number is how a file system says that it does not take a name: FAT's "a:b.wav" or
// "what?.wav" (the kernel's vfat answers EINVAL, FUSE drivers EPERM; fusefat takes only ASCII), or a name
// in bytes the file system cannot hold (EILSEQ).
bool name_refused(int error_number);

// Whether the file system of `folder` takes a file named `name`, tried on a new file of that name in a
// hidden folder of our own made inside it for the try (".zaltrin-<16 hex digits>.tmp") and removed at
// once, so that nothing of the folder's own is touched, whatever writes there meanwhile. The system's
// error number when the try cannot be made or fails otherwise.
[[nodiscard]] std::expected<bool, int> folder_takes_name(const std::filesystem::path& folder,
                                                         std::string_view name);

// Removes the regular files directly in folder whose name `ours` accepts: links, subfolders and what lies
// in them are left. Failures (a folder that cannot be listed, a file that cannot be removed) are ignored.
void remove_files_named(const std::filesystem::path& folder, bool (*ours)(std::string_view name));

// Removes the temporary files that writes into folder interrupted by a crash left: regular files named as
// write_whole_file names them, directly in folder and, for each symbolic link directly in folder, beside
// the file its chain ends in (the links write_whole_file would follow; nothing else, nothing in
// subfolders). Call it only while nothing writes into these folders. Failures are ignored.
void remove_leftover_temp_files(const std::filesystem::path& folder);

// Which file it is: its device and inode, which a rename keeps and a second name (a hard link) shares.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};
FileId file_id(const struct stat& info);

// Work done on a folder once in the life of the process, before its first use (the clean-up of what a
// crash left there, which must not run while this process writes there and must not run at start, where
// the folder may lie on a share that does not answer). The folder is known by its device, inode,
// generation and birth time, so the path that reaches it (a link, a second name) does not matter, and a
// folder made again where a removed one was is a new folder. A caller for a folder whose work runs waits
// until it has run; callers for other folders go on. A folder that cannot be looked at is not worked on, and
// is tried again by the next caller.
class OncePerFolder {
 public:
  void run(const std::filesystem::path& folder, const std::function<void()>& work);

 private:
  using Key =
      std::tuple<uint64_t, uint64_t, uint32_t, int64_t, uint32_t>;  // device, inode, generation, birth time
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<std::once_flag>> folders_;
};

}  // namespace zaltrin::util
