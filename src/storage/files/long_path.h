#pragma once
// Path texts as the import and the copy into the storage folder see them: the display name of a path,
// whether a path lies in a folder by their texts, the extended-length form of a path and a rename through
// that form that never replaces a file.
//
// On Linux there is no length-limited path syntax to escape: the extended-length form of a path is the
// path itself, and a name that is too long fails with ENAMETOOLONG ("File name too long (os error 36)").
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zaltrin::storage {

// The one way a path's file name is found: its last normal component, split by '/' alone as the file
// system splits it (a backslash is part of a name, and so is "C:"); trailing slashes and "." components
// are passed over. As text with U+FFFD in place of bytes that are not UTF-8; a path without a file name
// (empty, the root, or ending in "..") gives the whole text, converted the same way.
std::string file_name_text(std::string_view path);

// The file name as file_name_text finds it, or none when the path has no file name. Bytes are kept as
// they are.
[[nodiscard]] std::optional<std::string_view> file_name_of(std::string_view path);

// The parent of a path as a slice of its text, split the same way: "/rec/a.wav" gives "/rec", a file
// directly under the root keeps the root ("/a.wav" gives "/"), a bare name gives the empty text. None when
// the path is empty or only the root.
std::optional<std::string_view> parent_of(std::string_view path);

// The comparison key of a path: trailing slashes removed. Only '/' separates names here ("W\old" is a
// name of its own), and letter case is kept, as the file system compares names byte for byte.
std::string normalize_path_key(std::string_view path);

// Whether path is folder or lies below it, compared by normalize_path_key; false for a blank folder. This
// says which watched folder a path came from; whether it lies in the storage folder is StorageFolder's
// question (storage/mark/storage_folder.h), asked by identity.
bool is_inside_folder(std::string_view path, std::string_view folder);

// The form of a path that file functions accept at any length: on Linux the path unchanged.
std::string extended_length_path(std::string_view path);

// How a rename that must not replace a file is done, from the best way to the last resort: the kernel's
// rename without replacing; a second name (a hard link) for a file system that cannot do that, then the
// first name removed; for one without hard links either, a look for the target and a rename, while no
// other such rename of this process goes into the same folder, so that no other writer of ours can take
// the name meanwhile. No lock is held across a call on any other folder: a share that does not answer
// holds up only the renames into its own folders.
enum class NoReplaceMethod { Rename, Link, LookThenRename };

// Renames from to to unless a file stands under to: that fails with EEXIST and leaves both files as they
// were. Each method that the file system refuses gives way to the next, and a file system known to keep
// every name it is given (names_kept_on) gets no second name. The system's error number on failure.
// `first` skips the better ways: for tests, and for a move into a folder of the caller's own, just made,
// that no one else writes, where a rename takes no one's name and makes no second name that a folder
// might keep.
[[nodiscard]] std::expected<void, int> rename_without_replacing(
    std::string_view from, std::string_view to, NoReplaceMethod first = NoReplaceMethod::Rename);

// The same for two names in one open folder (a descriptor): the folder renamed or moved meanwhile is still
// the one they are in.
[[nodiscard]] std::expected<void, int> rename_in_folder_without_replacing(int folder, const std::string& from,
                                                                          const std::string& to);

// A file system (by device) that keeps every name it is given: a view that lets a file be renamed or
// linked but refuses every deletion. The refusal's error number once one was met there: by a rename whose
// second name could not be taken back, or by a caller (note_names_kept) that could not delete a file of
// its own there. Known for the life of the process.
std::optional<int> names_kept_on(dev_t device);
void note_names_kept(dev_t device, int error_number);

}  // namespace zaltrin::storage
