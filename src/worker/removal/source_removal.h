#pragma once
// How a recording in a watched folder that copies and deletes its recordings goes, once its copy stands
// in the storage folder, and what a start finishes of a removal that a crash cut short. A source goes only
// on what the program read back, never on what a cache, a rename or a link shows:
//
//  1. Its copy, opened as a regular file of its own, is not the source itself (device and inode, or a pair
//     once found to be one file under two mounts) and holds the source's bytes; no job works on the
//     source's file (source_has_job); the source is a regular file of its own, unchanged since.
//  2. The copy is on the disk: flushed, each folder once for a batch, unless this process placed it and
//     flushed it already (storage::copy_is_on_disk).
//  3. The intent is written down before anything moves: table sources_set_aside names the source, the
//     place it is set aside at, <its folder>/.zaltrin-aside/<uuid>/<its name>, its copy and its folder, for
//     the whole batch in one transaction (worker/removal/sources_set_aside.h).
//  4. The source is renamed there without replacing anything. A removal is what the file system shows
//     afterwards: a source whose name still stands was not removed ("cannot remove").
//  5. The copy is opened again by its name and read back whole against the set-aside source; only when
//     both hold the same bytes is the set-aside source deleted ("removed original"). Otherwise (the copy was
//     the source seen through a second mount whose cache still showed it) the source goes back under its
//     name, said once.
//  6. The batch's intents are struck out, once the folders their sources left are written to the disk.
// A crash between 3 and 6 leaves intents; put_back_sources_set_aside finishes or puts back exactly those at
// the next start, in whatever folder, whatever its settings are now, and touches nothing else there.
//
// Every refusal is said once for a file until the refusal or the file changes, so that a folder that
// never lets its recordings go (a write-protected card, an append-only or shared folder) does not fill
// the log scan after scan. All lines go to the log under "watch".
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "worker/removal/sources_set_aside.h"

namespace zaltrin::worker {

// Said, after the source, when a removal that the file system answered left the source's name standing.
inline constexpr std::string_view NAME_STAYED = "its name stays after it was moved";

// A recording of a watched folder and the copy its import made of it (or found holding its bytes).
struct CopiedSource {
  std::string source;
  std::string copy;
};

enum class SourceRemoval {
  Removed,
  Kept,    // it may not go: no separate copy holds its bytes, a job works on it, or there is a doubt
  Failed,  // it may go, but the file system or the database refused (said once)
};

// Removes each source that may go, as above; the outcome of each, in order.
std::vector<SourceRemoval> remove_copied_sources(core::AppState& state,
                                                 std::span<const CopiedSource> sources);

// For tests: called at each moment of a removal that a crash may cut short, with its name ("flushed",
// "noted", "set aside", "read back", "deleted", "struck"). An empty hook removes it.
void set_removal_step_hook(std::function<void(std::string_view step)> hook);

}  // namespace zaltrin::worker
