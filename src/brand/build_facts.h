#pragma once
// What this build of the program is: its version, the key its update packages are checked with, and
// whether it is a development build or the release that ships. They
// live in one small file, build_facts.cpp, compiled apart from everything else (CMake's
// zaltrin_build_facts, linked after the core), so that a program with another version or key, as the
// update tests make, is a relink: an object of the same file with other values, linked first, takes the
// place of the library's.
#include <string_view>

namespace zaltrin::brand {

struct BuildFacts {
  std::string_view version;        // the project's version, "1.4.7"
  std::string_view update_pubkey;  // base64 of a minisign .pub file; empty refuses every update package
  // A program built for the update tests: the update server and its certificate may come from the
  // environment (updates/updater.h). Never in the program that ships.
  bool update_test_seams = false;
  // The checkout a development build was made from (the program of the build tree, which `make run` and
  // the tests start); empty in a release, the program that the packages install. Only a development
  // build looks for a resource missing from its resource folder in <checkout>/resources
  // (core/resources.h) and reads the start-up test switches (ZALTRIN_TEST_BROKEN_ICON,
  // ZALTRIN_TEST_BROKEN_TRAY_ICON): a release looks only inside its own installation.
  std::string_view source_dir;
};

// A development build: source_dir is known.
bool development_build();

const BuildFacts& build_facts();

}  // namespace zaltrin::brand
