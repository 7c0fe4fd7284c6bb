#pragma once
#include <filesystem>

namespace zaltrin::util {

// Whether something exists at path; any error reads as no.
bool path_exists(const std::filesystem::path& path);

// True when path lies inside folder at any depth (and is not the folder itself). Both are made
// absolute and lexically normal ("a/../b" is "b") and compared component by component, case-sensitively,
// so neither a different letter case nor ".." can lead outside the folder. An empty folder contains
// nothing.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace zaltrin::util
