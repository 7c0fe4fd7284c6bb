#pragma once
// Copying a recording into the storage folder: a unique name beside the files already there, a
// free-space check, a hidden part file renamed into place only when complete, 1 MiB blocks, progress
// events through the caller's event sink and cancellation through the caller's flag (the import
// passes AppHandle::emit and AppState::copy_cancel).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/copies/copy_names.h"
#include "storage/copies/part_files.h"
#include "storage/files/same_contents.h"
#include "util/json_reader.h"

namespace zaltrin::storage {

// Error texts of copy_into_storage besides the system's own.
inline constexpr std::string_view COPY_EMPTY_FILE = "empty file";
inline constexpr std::string_view COPY_NO_SPACE = "not enough space";
inline constexpr std::string_view COPY_NO_FILE_NAME = "no file name";
inline constexpr std::string_view COPY_CANCELED = "canceled";
inline constexpr std::string_view COPY_NOT_A_FILE = "not a regular file";
inline constexpr std::string_view COPY_SOURCE_CHANGED = "changed while it was copied";
inline constexpr std::string_view COPY_NO_FREE_NAME = "no free name for the copy";
inline constexpr std::string_view COPY_NO_STORAGE_FOLDER = "the storage folder is not there";
inline constexpr std::string_view COPY_NOT_STORAGE_FOLDER =
    "the folder standing there is not the storage folder: its mark .zaltrin-storage is missing";
inline constexpr std::string_view COPY_DRIVE_AWAY =
    "the storage folder's drive is not connected: the folder standing there is not on it";
inline constexpr std::string_view COPY_OTHER_MARK =
    "the folder standing there holds another storage folder's mark .zaltrin-storage";
inline constexpr std::string_view COPY_FOLDER_MOVED = "the storage folder was moved while it was copied into";

// What went wrong, for the caller to decide on; `text` is what the log and the user see.
enum class CopyFailure {
  EmptyFile,
  NoSpace,
  NoFileName,
  Canceled,
  NameTooLong,
  NotAFile,
  SourceChanged,
  NoFreeName,
  NoStorageFolder,
  NotStorageFolder,
  Io
};
struct CopyError {
  CopyFailure kind = CopyFailure::Io;
  std::string text;  // one of the texts above, or the system's text ("... (os error N)")
};

// Sends one event to the front end; callable from the copying thread.
using EmitEvent = std::function<void(std::string_view event, const util::Json& payload)>;

inline constexpr size_t COPY_BLOCK_BYTES = 1024 * 1024;
// How often a finished copy looks for a name again when others keep taking the one it chose.
inline constexpr int COPY_PLACEMENT_TRIES = 32;

// What a copy makes of a source that changes while it is read. An import that keeps the source takes
// what it read, to the source's end (a recording still being written is copied as far as it goes); one
// that deletes the source afterwards needs the source whole as it stands, so a change gives no copy
// (COPY_SOURCE_CHANGED) and the source is copied again later.
enum class SourceChanges { CopyAsRead, Refuse };

// What a copy does when the storage folder is not there. A copy the user asked for makes it (and the
// folders above it) while it has never been the storage folder; one that nobody is waiting for (a watched
// folder's), or one into a folder that was the storage folder (KnownStorageFolder::in_use), waits for it
// instead (COPY_NO_STORAGE_FOLDER): a folder on a drive that is not plugged in would otherwise be made under
// the empty mount point, and the copy hidden once the drive is back.
enum class MissingFolder { Create, Wait };

// The names of copies placed in storage folders whose folders are not written to the disk yet: a caller
// that copies many files has each folder written once for all of them (flush) rather than once a copy.
// Until then a power cut may lose a copy's name (never its bytes, nor anything of the source): nothing may
// rest on such a copy before flush has answered for it. Names never flushed stay as they are.
class PendingNames {
 public:
  PendingNames();
  ~PendingNames();
  PendingNames(const PendingNames&) = delete;
  PendingNames& operator=(const PendingNames&) = delete;

  size_t size() const { return names_.size(); }
  // Writes the folders of the names noted since the last flush to the disk, each once, and answers for
  // each of those copies, in the order they were noted, whether it is on the disk under its name. One
  // whose folder could not be written, or no longer stands at its path, is removed while it is still the
  // file the copy placed, and answers why.
  std::vector<std::expected<void, CopyError>> flush();

  struct Name;  // copy_to_storage.cpp
  void note(std::unique_ptr<Name> name);

 private:
  std::vector<std::unique_ptr<Name>> names_;
};

// What one copy is asked to do beside copying.
struct CopyRules {
  SourceChanges changes = SourceChanges::CopyAsRead;
  MissingFolder missing = MissingFolder::Create;
  // The storage folder's mark as the database remembers it (storage_mark.h); none while none is. Only the
  // folder holding it is the storage folder; while none is remembered, a folder holding a mark is taken as
  // it is and an empty one gets one; any other is not the storage folder (COPY_NOT_STORAGE_FOLDER).
  std::optional<std::string> mark;
  // Jobs name copies in it, and the file system its mark was on (KnownStorageFolder): an empty folder that
  // jobs name, or one without its mark on another file system, is its drive's mount point standing bare.
  bool named = false;
  std::optional<std::string> file_system;
  // Called with the mark's text and the folder's file system when the copy takes a folder for the storage
  // folder while none was remembered, or finds the file system not yet remembered, so that both are
  // remembered from then on.
  std::function<void(const std::string& text, const std::optional<std::string>& file_system)> remember_mark;
  // When set, the copy's name is noted there rather than written to the disk: the copy is on the disk
  // only once pending->flush() says so.
  PendingNames* pending = nullptr;
};
inline constexpr std::chrono::milliseconds COPY_PROGRESS_INTERVAL{200};

// The throttle of one file's copy:progress events.
struct CopyProgressState {
  std::string name;  // file_name_text of the source
  std::chrono::steady_clock::time_point last_event;
};

// Emits copy:progress {name, done, total} when at least 200 ms passed since the last event, or when
// done reaches total.
void emit_copy_progress(const EmitEvent& emit, CopyProgressState& progress, uint64_t done, uint64_t total,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Copies source into the storage folder (made when missing, as the rules say, and proved to be the storage
// folder by its mark, as the rules say) and answers the copy's path: when it answers, the copy's bytes and
// its name are on the disk (its name only once rules.pending is flushed, when that is set). The name is the
// source's (or, where the folder's file system refuses that name, the first of names_a_folder_may_take that
// it takes), or the first free numbered one; a name is taken by whatever stands under it (storage_folder.h),
// and a file there that is the copy of the source (a regular file of its own with the same bytes, compared
// block by block, stopped by `cancel` too, and remembered while neither file changes) is taken as the copy.
// One of the same name and size but other bytes is a different recording that reuses the name, so the copy
// takes the next free numbered name and a log line says so. The copy never replaces anything: when another
// writer put something under the chosen name while this one copied, the name is chosen again, at most
// COPY_PLACEMENT_TRIES times. `cancel` is read before and after every block and before every try of a name.
// The folder is held open for the whole copy: no part file is left behind on any path but a crash, also when
// the folder is renamed or moved meanwhile, and then no copy is placed (COPY_FOLDER_MOVED). A source that is
// not a regular file (a named pipe, a device) is refused without waiting on it. The part file is held
// (storage/files/held_files.h) while it is written; the part files a crash left in the folder, which no
// process holds, are removed before the process's first copy into it.
struct StoredCopy {
  std::string path;
  // The source's own file name, when the copy bears another form of it because the storage folder's file
  // system refused it (a numbered name for a clash is no other form); none otherwise.
  std::optional<std::string> own_name;
};
[[nodiscard]] std::expected<StoredCopy, CopyError> copy_into_storage(std::string_view source,
                                                                     std::string_view storage_dir,
                                                                     const EmitEvent& emit,
                                                                     const std::atomic<bool>& cancel,
                                                                     const CopyRules& rules = {});

// Whether the file of that stamp is a copy that this process placed in the storage folder and wrote to the
// disk with its name, unchanged since (the same stamp, its change time included): nothing of it needs
// writing again before its source may go.
bool copy_is_on_disk(const FileStamp& stamp);

// For tests: a hook run after a copy is complete and before it takes its name (the chosen target's path),
// the moment at which an import running beside it could take the same name. An empty hook removes it.
void set_before_placing_copy(std::function<void(const std::string& target)> hook);

}  // namespace zaltrin::storage
