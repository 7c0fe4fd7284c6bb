/*
 * Runs the real minisign and tar programs to make the keys, signatures and packages that update
 * tests feed to the updater. Key pairs are made on first use and shared from then on; a signature
 * is written beside the signed file and also handed back as base64. Installation folders are
 * written directly, and a folder can be read back as a map so that two states compare with one
 * equality.
 */
#include "update_fixtures.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"
#include "updates/install.h"

namespace zaltrin::updates::fixtures {
namespace {

namespace fs = std::filesystem;

test::TempDir& key_dir() {
  static test::TempDir dir;
  return dir;
}

KeyPair make_keys(const std::string& name) {
  const fs::path pub = key_dir() / (name + ".pub");
  const fs::path sec = key_dir() / (name + ".key");
  // -W makes a key without a password, so that neither this run nor a later signing stops to ask
  // for one.
  auto run =
      test::run_program("/usr/bin/minisign", {"-G", "-f", "-W", "-p", pub.string(), "-s", sec.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return KeyPair{sec, to_base64(test::read_file(pub))};
}

}  // namespace

const KeyPair& our_keys() {
  static const KeyPair keys = make_keys("ours");
  return keys;
}

const KeyPair& other_keys() {
  static const KeyPair keys = make_keys("other");
  return keys;
}

std::string sign(const fs::path& file, const KeyPair& key, const std::string& trusted_comment,
                 SignatureForm form) {
  const fs::path signature = fs::path(file.string() + ".minisig");
  std::vector<std::string> args = {"-S",           "-s", key.secret_file.string(), "-m",
                                   file.string(),  "-x", signature.string(),       "-t",
                                   trusted_comment};
  if (form == SignatureForm::Legacy) args.push_back("-l");
  auto run = test::run_program("/usr/bin/minisign", args);
  // ASSERT_EQ needs a function that returns void, so a failed run is only recorded here.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return to_base64(test::read_file(signature));
}

void make_install(const fs::path& folder, const std::string& program_text, bool marker) {
  test::write_file(folder / "bin" / "zaltrin", program_text);
  fs::permissions(folder / "bin" / "zaltrin", fs::perms(0755));
  test::write_file(folder / "lib" / "zaltrin" / "engine", program_text + " engine");
  if (marker) test::write_file(folder / PACKAGE_MARKER_NAME, "");
}

std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  // Errors go to ec instead of throwing: a missing folder gives an empty map. Empty folders and
  // file modes do not show in the result.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = fs::relative(it->path(), folder).string();
    // Links are tested first because is_regular_file follows them and would report the target's
    // content.
    if (it->is_symlink())
      tree[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      tree[name] = test::read_file(it->path());
  }
  return tree;
}

void pack_folder(const fs::path& source, const fs::path& package) {
  // With -C and "." the members are ./bin/zaltrin and the like, with no folder of source's name
  // above them.
  auto run = test::run_program("/usr/bin/tar", {"-cJf", package.string(), "-C", source.string(), "."});
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

std::string to_base64(const std::string& bytes) {
  // The macro counts the terminating zero: 3 bytes need 4 characters, so it gives 5 and the resize
  // leaves 4.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

}  // namespace zaltrin::updates::fixtures
