#pragma once
// Files that a writer holds while it writes them into a shared folder (a copy's part file, a mark being
// written): made with an exclusive lock (flock) that lasts as long as the file is open, so that a
// clean-up of what a crash left, by this process or by another that shares the folder (a second data
// folder with the same storage folder), removes only files that no process holds.
#include <expected>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace zaltrin::storage {

// A new file of that name in the open folder (a descriptor), for writing, made with `mode` (less the
// process's umask), held until it is closed. EEXIST when the name is taken, EAGAIN when a
// clean-up took the new file away before it was held (make another), else the system's error number. A
// file system without locks gives the file unheld.
[[nodiscard]] std::expected<platform::UniqueFd, int> create_held_file(int folder, const std::string& name,
                                                                      mode_t mode);

// Removes the regular files directly in the open folder whose names `ours` accepts and that no process
// holds; links, subfolders and files that cannot be looked at or held are left. Failures are ignored.
void remove_unheld_files(int folder, bool (*ours)(std::string_view name));

}  // namespace zaltrin::storage
