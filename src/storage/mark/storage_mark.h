#pragma once
// The storage folder's mark: a file ".zaltrin-storage" in it holding a random text of its own, written
// whole at the folder's first use (or when the user chooses the folder in the settings), never removed by
// the program, and remembered in the database with the folder's path. The folder at the storage folder's
// path is the storage folder only when it holds that text: a folder standing in its place (a drive's empty
// mount point while the drive is away, a second folder made on its path) is not, and neither is a copy of
// it at another path nor the same folder seen through another mount, which show the mark too.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/database.h"

namespace zaltrin::storage {

inline constexpr std::string_view STORAGE_MARKER = ".zaltrin-storage";

// Why a mark could not be made to stand: something else stands under its name (a folder, a link, a named
// pipe), or the file system refused (the system's error number).
enum class MarkFailure { NotAMark, Io };
struct MarkError {
  MarkFailure kind = MarkFailure::Io;
  int error_number = 0;
};
inline constexpr std::string_view MARK_NAME_TAKEN =
    "the folder holds a .zaltrin-storage that is not the storage folder's mark";
// MARK_NAME_TAKEN, or the system's text.
std::string mark_error_text(const MarkError& error);

// What the mark in the open folder (a descriptor, O_PATH or not) holds: none without one, that is without a
// regular file of that name holding text; the system's error number when the folder cannot be looked at.
[[nodiscard]] std::expected<std::optional<std::string>, int> storage_marker_in(int folder);

// Whether the open folder, found at the storage folder's path, is the storage folder, given the mark
// remembered for that path.
enum class FolderVerdict {
  Itself,     // it holds the remembered text; or, none remembered yet, a mark (taken as it is)
  New,        // none remembered yet, and it is empty: it takes a mark (ensure_storage_marker)
  NotItself,  // anything else: it waits, said once, until it is chosen again in the settings
  // Refinements of NotItself that the overload below tells, given all the database knows:
  Away,       // no mark, on another file system than the one its mark was on (a drive's bare mount point),
              // or empty while jobs name copies in it: its drive is not connected; it is not chosen again
  OtherMark,  // it holds a mark, not the one remembered (another archive's storage folder)
};
struct Judged {
  FolderVerdict verdict = FolderVerdict::NotItself;
  std::optional<std::string> mark;  // the text it holds
};
[[nodiscard]] std::expected<Judged, int> judge_storage_folder(int folder,
                                                              const std::optional<std::string>& remembered);

struct KnownStorageFolder;
// The same with all the database knows of the folder.
[[nodiscard]] std::expected<Judged, int> judge_storage_folder(int folder, const KnownStorageFolder& known);

// The file system the open folder lies on, as a text to remember ("<device>:<file system id>"); none when
// it cannot be looked at.
std::optional<std::string> file_system_of(int folder);
// Whether two such texts name one file system: the device, or the file system's own id (which a disk
// plugged in again under another device number keeps), is the same.
bool same_file_system(std::string_view a, std::string_view b);

// Makes a mark stand in the open folder and answers its text: a mark that stands is kept (made readable by
// every account when this one owns it), an empty file under its name (a write that a crash or a power cut
// cut short) is replaced, and where none stands a new one is written whole or not at all: a short hidden
// file, flushed, that takes the name only where nothing took it meanwhile, readable by every account
// whatever the umask, the folder flushed after it.
[[nodiscard]] std::expected<std::string, MarkError> ensure_storage_marker(int folder);

// The same for the folder at a path (the user chose it in the settings).
[[nodiscard]] std::expected<std::string, MarkError> ensure_storage_marker_at(const std::string& folder);

// Whether name is that of a mark being written (".zaltrin-storage.<uuid v7>.tmp"), which a crash may leave.
bool is_mark_temp_name(std::string_view name);

// ---- what the database knows of the storage folder ---------------------------------------------------

// What the database knows of the storage folder at a path (the setting as it stands).
struct KnownStorageFolder {
  std::optional<std::string> mark;  // its mark's text, remembered
  bool named = false;               // a job's recording lies in it
  // The file system it was on when its mark was remembered (file_system_of); none before it was kept.
  std::optional<std::string> file_system;
  // It has been the storage folder: missing, it is away (its drive unplugged), and is not made again.
  bool in_use() const { return mark.has_value() || named; }
};
[[nodiscard]] DbResult<KnownStorageFolder> known_storage_folder(Database& db, std::string_view storage_dir);

// The storage folder's path as the database keys it: the setting without surrounding white space or a
// trailing slash.
std::string storage_folder_key(std::string_view storage_dir);

// Remembers the mark's text for the storage folder at that path, and the file system it is on.
[[nodiscard]] DbResult<void> remember_storage_mark(
    Database& db, std::string_view storage_dir, std::string_view text,
    const std::optional<std::string>& file_system = std::nullopt);

}  // namespace zaltrin::storage
