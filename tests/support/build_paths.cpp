/*
 * Turns folder macros set at compile time into paths, and derives the source root from the tests
 * folder.
 */
#include "support/build_paths.h"

namespace zaltrin::test {

std::filesystem::path build_bin_dir() {
  return ZALTRIN_TEST_BIN_DIR;
}

std::filesystem::path build_resource_dir() {
  return ZALTRIN_TEST_RESOURCE_DIR;
}

std::filesystem::path tests_source_dir() {
  return ZALTRIN_TEST_SOURCE_DIR;
}

std::filesystem::path source_root() {
  return tests_source_dir().parent_path();
}

}  // namespace zaltrin::test
