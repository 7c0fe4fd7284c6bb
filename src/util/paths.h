#pragma once
#include <filesystem>

namespace zaltrin::util {

// Whether something exists at path; any error reads as no.
bool path_exists(const std::filesystem::path& path);

// A regular file, or a folder, at path itself: a link to one does not count. Any error reads as no.
bool is_plain_file(const std::filesystem::path& path);
bool is_plain_folder(const std::filesystem::path& path);

// The path made absolute (against the working folder) and lexically normal: ".", ".." and repeated or
// trailing slashes resolved by its text alone, nothing on the disk looked at ("/a/../b/" is "/b").
std::filesystem::path normal_absolute_path(const std::filesystem::path& path);

// True when path lies inside folder at any depth (and is not the folder itself). Both are made
// absolute and lexically normal ("a/../b" is "b") and compared component by component, case-sensitively,
// so neither a different letter case nor ".." can lead outside the folder. An empty folder contains
// nothing.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether renameat2's RENAME_EXCHANGE failed with this errno value only because the file system cannot
// exchange two entries (the caller then falls back to plain renames).
bool exchange_unsupported(int error);

}  // namespace zaltrin::util
