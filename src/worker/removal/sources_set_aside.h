#pragma once
// The recordings set aside while they are removed (worker/removal/source_removal.h): where each waits, the
// intents written down before anything moves (table sources_set_aside: the source, its place, its copy and
// the identity of its folder), and what a start does with those that a crash left:
//
//  - a source whose copy holds its bytes when read back, in a watched folder whose recordings still go
//    once copied (the settings as they are now), is finished: deleted, "removed original" (a new recording
//    under its name meanwhile is left to be imported, and the old one is not imported again);
//  - any other is put back under its name, or beside it under the first free numbered name;
//  - an intent whose source waits nowhere is struck out only while the source's folder is there (a card
//    away at the start keeps its intents until it is back), and every intent only once the source's folder
//    change is on its disk.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"

namespace zaltrin::worker {

// The hidden folder, beside a source, in which it waits while it is being removed.
inline constexpr std::string_view SET_ASIDE_FOLDER = ".zaltrin-aside";

// Where one source waits while it is removed: a folder of its own in the hidden folder beside it, so that
// nothing the user keeps there (a folder of that name of their own) is ever met.
struct AsidePlace {
  std::string hidden_folder;  // <source's folder>/.zaltrin-aside
  std::string folder;         // <hidden_folder>/<uuid>
  std::string path;           // <folder>/<source's name>
};
[[nodiscard]] std::optional<AsidePlace> aside_place(const std::string& source);

// The set-aside place's folders, once it holds nothing: the hidden folder stays while other sources wait
// there or the user keeps something in it.
void clear_place(const std::string& aside_path);

// One written-down intent.
struct SetAside {
  std::string aside_path;
  std::string source;
  // Its copy, and the inode of the source's folder (which a drive plugged in again keeps, while its device
  // number may change); none in an intent of an earlier version.
  std::optional<std::string> copy;
  std::optional<int64_t> folder_inode;
};

// The intent of removing source, set aside at place, for its copy; none when its folder cannot be looked at.
[[nodiscard]] std::optional<SetAside> intent_for(const std::string& source, const AsidePlace& place,
                                                 const std::string& copy);

// Writes the intents down in one transaction; the database's text when that fails.
[[nodiscard]] std::optional<std::string> note_set_aside(core::AppState& state,
                                                        std::span<const SetAside> intents);

// Strikes out the intents of these places, once the folders that their removals or put backs changed are
// written to the disk: an intent whose folder could not be flushed stays for the next start.
void strike_set_aside(core::AppState& state, std::span<const std::string> aside_paths);

// Moves the set-aside source back under its name, or, when something took the name meanwhile, under the
// first free numbered name beside it; false when it stays where it waits (said).
bool put_back(const std::string& aside_path, const std::string& source);

// What the copy, opened again by its name, holds against the set-aside source, both read whole now.
enum class ReadBack {
  Holds,     // the same bytes, in a file of its own
  Differs,   // other bytes
  SameFile,  // the set-aside source itself, seen through a second mount: gone from it, or still shown by
             // its cache (an overlay, a caching view), where it has the set-aside file's inode and change
             // time, which the set-aside just moved
};
[[nodiscard]] ReadBack read_back(const std::string& copy_path, const std::string& aside_path);

// Puts back or finishes, as above, what removals cut short by a crash left set aside. The sources of one
// folder on a thread of their own, so that a folder on a share that does not answer holds up no other.
void put_back_sources_set_aside(core::AppHandle& app);

// The same, for every source set aside, on the calling thread (tests).
void put_back_sources_set_aside_here(core::AppState& state);

}  // namespace zaltrin::worker
