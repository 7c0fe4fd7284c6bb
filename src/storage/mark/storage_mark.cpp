/*
 * Tells whether an open folder is the storage folder by a small text file kept in it, writes that
 * file where it is due, and keeps its text in the storage_marks table. Most of the work goes
 * through a folder descriptor, so a look at the mark and a write after it act on one folder even
 * when its path comes to lead elsewhere. look_at_mark is the shared reader behind judging a folder
 * and ensuring its mark. Judging writes nothing, and ensuring does not touch the database: the
 * text it answers has to be handed to remember_storage_mark for a later judgement to know it.
 */
#include "storage/mark/storage_mark.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"
#include "storage/files/held_files.h"
#include "storage/files/long_path.h"
#include "storage/files/same_contents.h"
#include "util/files.h"
#include "util/os_error.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "util/uuid.h"

namespace zaltrin::storage {
namespace {

// A mark is a short text; one longer than this is not ours.
constexpr size_t MAX_MARKER_BYTES = 4096;
constexpr std::string_view MARK_TEMP_SUFFIX = ".tmp";
constexpr size_t UUID_TEXT_BYTES = 36;
// How often a mark is tried again when another writer's comes and goes under its name meanwhile.
constexpr int MARK_TRIES = 8;
constexpr mode_t MARK_MODE = 0644;

constexpr const char* REMEMBERED_SQL = "SELECT mark, file_system FROM storage_marks WHERE folder = ?1";
// One row stands for each folder, replaced as a whole: remembering a mark without a file system
// also clears the file system kept before.
constexpr const char* REMEMBER_SQL =
    "INSERT INTO storage_marks (folder, mark, file_system) VALUES (?1, ?2, ?3)\n"
    "  ON CONFLICT(folder) DO UPDATE SET mark = excluded.mark, file_system = excluded.file_system";
// A range over the text instead of LIKE, so that a % or _ in a folder's name stands for itself.
constexpr const char* NAMED_SQL = "SELECT 1 FROM jobs WHERE source_path >= ?1 AND source_path < ?2 LIMIT 1";

// What stands under the mark's name, as its own directory entry.
enum class Standing { Nothing, Mark, EmptyFile, Other };

// The text is filled for a Mark alone. The id stays at its default when nothing was opened: no
// entry, a link or a socket.
struct Found {
  Standing standing = Standing::Nothing;
  std::string text;
  FileId id;
};

std::expected<Found, int> look_at_mark(int folder) {
  const std::string name(STORAGE_MARKER);
  // O_NOFOLLOW makes a link fail with ELOOP instead of reading its target, and O_NONBLOCK keeps a
  // named pipe without a writer from blocking the open.
  platform::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!file.valid()) {
    if (errno == ENOENT) return Found{};
    // ELOOP: a link stands under the name; ENXIO: a socket; EISDIR cannot come with O_RDONLY.
    if (errno == ELOOP || errno == ENXIO) return Found{Standing::Other, {}, {}};
    // Any other error, such as EACCES, is passed on: taken for a missing mark, it would have the
    // folder judged without having been looked at.
    return std::unexpected(errno);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno);
  // The type is asked of the open file, not of the name, so what is judged here is what is read
  // below. A folder under the name gets this far, since O_RDONLY opens it.
  if (!S_ISREG(info.st_mode)) return Found{Standing::Other, {}, file_id(info)};
  std::string text(MAX_MARKER_BYTES, '\0');
  const ssize_t got = ::read(file.get(), text.data(), text.size());
  if (got < 0) return std::unexpected(errno);
  if (got == 0) return Found{Standing::EmptyFile, {}, file_id(info)};
  text.resize(static_cast<size_t>(got));
  return Found{Standing::Mark, std::move(text), file_id(info)};
}

// Whether anything stands in the open folder but "." and ".." and the marks being written that a crash left
// (the clean-up before the first copy removes them).
std::expected<bool, int> holds_anything(int folder) {
  // Opened anew because fdopendir takes the descriptor over and closedir closes it, while the
  // caller's must stay open. This also lists a folder held by an O_PATH descriptor, which cannot
  // be read itself.
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    // Kept before close, which may change errno. The descriptor is still ours to close when
    // fdopendir fails.
    const int error_number = errno;
    ::close(listed);
    return std::unexpected(error_number);
  }
  bool any = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && !is_mark_temp_name(name)) {
      any = true;
      break;
    }
  }
  ::closedir(dir);
  return any;
}

// The uuid makes each mark's text its own. Judging compares the whole text, sentence included, so
// a remembered text must stay exactly as it was written.
std::string new_mark_text() {
  return "Zaltrin keeps its copies of recordings in this folder. Keep this file: it tells the folder from "
         "another one in its place.\n" +
         util::uuid_v7() + "\n";
}

// Writes a new mark under a hidden name of its own, flushed, and gives it the mark's name unless something
// took that meanwhile (EEXIST). The hidden file is removed on every failure.
std::expected<std::string, int> place_new_mark(int folder) {
  // This shape must stay the one is_mark_temp_name recognises, or a file left by a crash would
  // count as content in holds_anything.
  const std::string temp =
      std::string(STORAGE_MARKER) + "." + util::uuid_v7() + std::string(MARK_TEMP_SUFFIX);
  auto file = create_held_file(folder, temp, MARK_MODE);
  if (!file) return std::unexpected(file.error());
  const std::string text = new_mark_text();
  // The umask may have narrowed the mode at creation, and fchmod is not subject to it. EPERM and
  // ENOSYS are let pass, so a file system that refuses modes can still carry a mark.
  int error = ::fchmod(file->get(), MARK_MODE) == 0 || errno == EPERM || errno == ENOSYS ? 0 : errno;
  if (error == 0) error = util::write_all(file->get(), text);
  // Flushed before the rename, so that the mark's name is not given to a file whose text has yet
  // to reach the disk.
  if (error == 0) error = util::flush_and_close(file->release());
  if (error == 0) {
    if (auto named = rename_in_folder_without_replacing(folder, temp, std::string(STORAGE_MARKER)); !named)
      error = named.error();
  }
  if (error != 0) {
    ::unlinkat(folder, temp.c_str(), 0);
    return std::unexpected(error);
  }
  // The rename itself lasts through a power cut only once the folder is flushed. The mark already
  // stands when this fails, so a later call finds it and keeps it.
  if (auto synced = util::sync_folder(folder); !synced) return std::unexpected(synced.error());
  return text;
}

// A mark this account wrote under a strict umask is made readable by the other accounts that copy here.
void make_mark_readable(int folder) {
  platform::UniqueFd file(
      ::openat(folder, std::string(STORAGE_MARKER).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  // Only bits are added: 0600 becomes 0644. A failure is ignored, as the mark's text has been read
  // by then.
  if ((info.st_mode & 0444) != 0444 && info.st_uid == ::geteuid())
    (void)::fchmod(file.get(), info.st_mode | 0444);
}

// Removes the empty file under the mark's name while it is still the one that was found.
void remove_empty_mark(int folder, const FileId& found) {
  // Looked at again just before the removal: an entry with another identity, or one that has
  // gained text since, is left alone.
  struct stat now {};
  const std::string name(STORAGE_MARKER);
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && file_id(now) == found &&
      S_ISREG(now.st_mode) && now.st_size == 0)
    ::unlinkat(folder, name.c_str(), 0);
}

// The path as the database keys it: the setting without surrounding white space or a trailing slash.
std::string folder_key(std::string_view storage_dir) {
  // Works on the text alone: " /data/rec// " becomes "/data/rec", and "/" stays "/". Two paths
  // that reach one folder through a link have two keys.
  std::string key(util::trim_unicode(storage_dir));
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

std::string mark_error_text(const MarkError& error) {
  if (error.kind == MarkFailure::NotAMark) return std::string(MARK_NAME_TAKEN);
  return util::os_error_text(error.error_number);
}

std::expected<std::optional<std::string>, int> storage_marker_in(int folder) {
  ZTRY(found, look_at_mark(folder));
  // No entry, an empty file and something that is not a regular file all answer none here;
  // ensure_storage_marker is where they are told apart.
  if (found.standing != Standing::Mark) return std::nullopt;
  return std::move(found.text);
}

std::expected<Judged, int> judge_storage_folder(int folder, const std::optional<std::string>& remembered) {
  ZTRY(mark, storage_marker_in(folder));
  // A folder without a mark differs from any remembered text, so it comes out as NotItself too,
  // with an empty mark that the overload below relies on.
  if (remembered) return Judged{mark == remembered ? FolderVerdict::Itself : FolderVerdict::NotItself, mark};
  if (mark) return Judged{FolderVerdict::Itself, mark};
  // Reached only with nothing remembered and no mark held. A folder that already has content is
  // not claimed as New.
  ZTRY(anything, holds_anything(folder));
  return Judged{anything ? FolderVerdict::NotItself : FolderVerdict::New, std::nullopt};
}

std::expected<Judged, int> judge_storage_folder(int folder, const KnownStorageFolder& known) {
  ZTRY(judged, judge_storage_folder(folder, known.mark));
  // New means that no mark is remembered and the folder is empty, yet jobs name recordings under
  // its path: they must be on a drive that is not there now.
  if (judged.verdict == FolderVerdict::New && known.named) judged.verdict = FolderVerdict::Away;
  if (judged.verdict != FolderVerdict::NotItself) return judged;
  if (judged.mark && known.mark) {
    judged.verdict = FolderVerdict::OtherMark;
  } else if (!judged.mark && known.file_system) {
    // No mark here, and the remembered one was on a known file system. Only a proven difference
    // makes it Away; the same file system, or one that cannot be read, leaves NotItself.
    const auto now = file_system_of(folder);
    if (now && !same_file_system(*now, *known.file_system)) judged.verdict = FolderVerdict::Away;
  }
  return judged;
}

std::optional<std::string> file_system_of(int folder) {
  struct stat info {};
  struct statfs system {};
  if (::fstat(folder, &info) != 0 || ::fstatfs(folder, &system) != 0) return std::nullopt;
  uint64_t id = 0;
  static_assert(sizeof(system.f_fsid) == sizeof(id));
  // The id is copied as raw bytes because its members are not meant to be read; the assertion
  // above stops the build where its size differs. Device 2049 with id 0 gives "2049:0".
  std::memcpy(&id, &system.f_fsid, sizeof(id));
  return fmt::format("{}:{:x}", static_cast<uint64_t>(info.st_dev), id);
}

bool same_file_system(std::string_view a, std::string_view b) {
  const size_t a_at = a.find(':');
  const size_t b_at = b.find(':');
  if (a_at == std::string_view::npos || b_at == std::string_view::npos) return a == b;
  const std::string_view a_id = a.substr(a_at + 1);
  // "2049:ab12" and "2065:ab12" are the same by id, while "2049:0" and "2065:0" are not: a zero id
  // tells nothing, so only the device counts then.
  return a.substr(0, a_at) == b.substr(0, b_at) || (a_id != "0" && a_id == b.substr(b_at + 1));
}

std::expected<std::string, MarkError> ensure_storage_marker(int folder) {
  int last_error = EEXIST;
  for (int tries = 0; tries < MARK_TRIES; ++tries) {
    auto found = look_at_mark(folder);
    if (!found) return std::unexpected(MarkError{MarkFailure::Io, found.error()});
    if (found->standing == Standing::Mark) {
      make_mark_readable(folder);
      return std::move(found->text);
    }
    if (found->standing == Standing::Other) return std::unexpected(MarkError{MarkFailure::NotAMark, 0});
    // Goes on to place a new mark in the same round. If the empty file was not removed, placing
    // meets EEXIST and the next round looks again.
    if (found->standing == Standing::EmptyFile) remove_empty_mark(folder, found->id);
    auto placed = place_new_mark(folder);
    if (placed) return std::move(*placed);
    if (placed.error() != EEXIST && placed.error() != EAGAIN)
      return std::unexpected(MarkError{MarkFailure::Io, placed.error()});
    last_error = placed.error();  // another writer's mark came meanwhile: it is read next
  }
  return std::unexpected(MarkError{MarkFailure::Io, last_error});
}

std::expected<std::string, MarkError> ensure_storage_marker_at(const std::string& folder) {
  platform::UniqueFd at(::open(extended_length_path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return std::unexpected(MarkError{MarkFailure::Io, errno});
  return ensure_storage_marker(at.get());
}

bool is_mark_temp_name(std::string_view name) {
  const std::string_view prefix = STORAGE_MARKER;
  // 16 + 1 + 36 + 4 = 57 characters. The exact length comes first because it keeps the index and
  // the substr below within the name.
  if (name.size() != prefix.size() + 1 + UUID_TEXT_BYTES + MARK_TEMP_SUFFIX.size()) return false;
  if (!name.starts_with(prefix) || name[prefix.size()] != '.' || !name.ends_with(MARK_TEMP_SUFFIX))
    return false;
  return util::is_uuid_v7_text(name.substr(prefix.size() + 1, UUID_TEXT_BYTES));
}

DbResult<KnownStorageFolder> known_storage_folder(Database& db, std::string_view storage_dir) {
  KnownStorageFolder known;
  const std::string key = folder_key(storage_dir);
  if (key.empty()) return known;
  ZTRY(remembered, db.prepare(REMEMBERED_SQL));
  remembered.bind(1, key);
  ZTRY(has_mark, remembered.step());
  if (has_mark) {
    known.mark = remembered.get_text(0);
    if (remembered.column_type(1) != SQLITE_NULL) known.file_system = remembered.get_text(1);
  }
  // The paths below the folder, by their text: from "<folder>/" up to "<folder>0", '0' being the byte
  // after '/'.
  const std::string below = key.back() == '/' ? key : key + "/";
  // For "/data/rec" the range runs from "/data/rec/" up to "/data/rec0": "/data/rec/a.wav" is in
  // it, "/data/rec2/a.wav" and "/data/rec-old/a.wav" are not.
  std::string above = below;
  above.back() = '0';
  ZTRY(named, db.prepare(NAMED_SQL));
  named.bind_all(below, above);
  ZTRY(any, named.step());
  known.named = any;
  return known;
}

std::string storage_folder_key(std::string_view storage_dir) {
  return folder_key(storage_dir);
}

DbResult<void> remember_storage_mark(Database& db, std::string_view storage_dir, std::string_view text,
                                     const std::optional<std::string>& file_system) {
  ZTRY(remember, db.prepare(REMEMBER_SQL));
  remember.bind(1, folder_key(storage_dir));
  remember.bind(2, std::string(text));
  // Left unbound, the parameter is NULL in SQLite, which known_storage_folder reads back as no
  // file system.
  if (file_system) remember.bind(3, *file_system);
  ZTRY(changed, remember.step());
  (void)changed;
  return {};
}

}  // namespace zaltrin::storage
