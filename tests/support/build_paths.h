#pragma once
// Where the build put things and where the test sources are. Only build_paths.cpp knows the absolute
// paths, so no other file's compile line depends on the checkout's place (a shared compiler cache hits).
#include <filesystem>

namespace zaltrin::test {

// build/bin: the programs and the stand-in engines.
std::filesystem::path build_bin_dir();
// The build's resource folder (build/lib/zaltrin), which scripts/engines fills.
std::filesystem::path build_resource_dir();
// The tests/ folder of the source tree.
std::filesystem::path tests_source_dir();
// The top of the source tree.
std::filesystem::path source_root();

}  // namespace zaltrin::test
