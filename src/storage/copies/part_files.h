#pragma once
// The part files of copies into the storage folder: ".<source name>.<version-7 uuid>.part", made beside the
// copy's final name and held (storage/files/held_files.h) while they are written, so that another process's
// clean-up leaves them; those a crash left behind are removed before the process's first copy into the
// folder.
#include <expected>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace zaltrin::storage {

// A new part file for a copy named `name`.
struct PartFile {
  std::string name;
  platform::UniqueFd fd;
};

// Made and held in the open folder; the system's error number when it cannot be.
std::expected<PartFile, int> create_part_file(int folder_fd, std::string_view name);

// Whether name is a part file's name: ".<source name>.<version-7 uuid>.part".
bool is_part_file_name(std::string_view name);

// Removes the part files and the marks being written that a crash cut short, directly in the storage
// folder (nothing else: a name must be one of theirs exactly), unless a process holds them: a copy of
// another process (a second data folder sharing the storage folder) writes there. Failures are ignored.
void remove_leftover_part_files(std::string_view storage_dir);

// The same once for the process, whatever path reaches the folder; a copy into it waits for that.
void remove_leftovers_before_first_copy(std::string_view storage_dir);

}  // namespace zaltrin::storage
