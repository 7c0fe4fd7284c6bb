/*
 * These tests pin two checks on a pack: which relative paths may be joined to its folder, and
 * which manifest texts parse. Path cases go through `is_safe_pack_path` and `join_pack_path` as
 * plain strings, so the Windows forms are judged alike on any platform. Manifest cases go through
 * `parse_manifest`, which returns either the entries or an error text with a position in it.
 */
#include <gtest/gtest.h>

#include "pack/manifest.h"
#include "pack/pack_path.h"

namespace zaltrin::pack {
namespace {

namespace fs = std::filesystem;

TEST(PackPath, WindowsPrefixesRootsAndParentsLeaveThePack) {
  // A drive prefix is refused even without a slash: `C:x.bin` is relative to the current folder of
  // that drive, not to the pack.
  for (const char* path :
       {"a/../b.bin", "..", "a\\..\\b", "\\x.bin", "/x.bin", "C:x.bin", "C:\\x.bin", "c:/x",
        "\\\\server\\share\\x.bin", "//server/share/x.bin", "\\\\?\\C:\\x.bin", "\\\\.\\COM1"}) {
    EXPECT_FALSE(is_safe_pack_path(path)) << path;
  }
  // Dots matter when they are a whole component, so `a..b/..c` passes. A drive needs a letter at
  // the very start, so `1:x.bin` and `a/C:x` pass too.
  for (const char* path :
       {"", "b.bin", "./b.bin", "sub//b.bin", "sub\\b.bin", "a..b/..c", "1:x.bin", "a/C:x"}) {
    EXPECT_TRUE(is_safe_pack_path(path)) << path;
  }
}

TEST(PackPath, DotsAndDoubledSeparatorsNameTheSameFile) {
  const fs::path dir = "/pack";
  EXPECT_EQ(join_pack_path(dir, "./b.bin"), dir / "b.bin");
  EXPECT_EQ(join_pack_path(dir, "sub//b.bin"), dir / "sub" / "b.bin");
  EXPECT_EQ(join_pack_path(dir, "sub\\.\\b.bin"), dir / "sub" / "b.bin");
}

TEST(Manifest, ReadsEntriesInOrderAndSkipsUnknownKeys) {
  // The unknown `note` occurs twice and holds an `id` of its own, yet it neither counts as a
  // duplicate nor breaks the entry.
  auto manifest = parse_manifest(R"( {"name":"x","files":[
      {"id":"a","path":"m/a.bin","size":0,"sha256":"AB","note":{"id":1},"note":2},
      {"sha256":"cd","size":18446744073709551615,"path":"b","id":"b"}],"files2":[]} )");
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  ASSERT_EQ(manifest->files.size(), 2u);
  EXPECT_EQ(manifest->files[0].path, "m/a.bin");
  EXPECT_EQ(manifest->files[0].sha256, "AB");
  EXPECT_EQ(manifest->files[1].id, "b");
  // This is 2^64 - 1, which a signed or floating-point reading of the size would not keep exactly.
  EXPECT_EQ(manifest->files[1].size, UINT64_MAX);
  EXPECT_TRUE(parse_manifest(R"({"files":[]})")->files.empty());
}

TEST(Manifest, RefusesWhatIsNotAManifest) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"other":1})", "missing field `files`"},
      {R"({"files":[],"files":[]})", "duplicate field `files`"},
      {R"({"files":[]} x)", ""},
      {R"([])", ""},
      {R"({"files":[{"id":"a","path":"p","size":-1,"sha256":"x"}]})", ""},
      {R"({"files":[{"id":"a","path":"p","size":1.5,"sha256":"x"}]})", ""},
      {R"({"files":[{"id":"a","path":"p","size":"1","sha256":"x"}]})", ""},
      {R"({"files":[{"id":"a","path":"p","size":1}]})", "missing field `sha256`"},
      {R"({"files":[{"id":"a","id":"b","path":"p","size":1,"sha256":"x"}]})", "duplicate field `id`"},
      {R"({"files":[{"id":5,"path":"p","size":1,"sha256":"x"}]})", ""},
  };
  for (const auto& [text, message] : cases) {
    auto manifest = parse_manifest(text);
    ASSERT_FALSE(manifest.has_value()) << text;
    // An empty expected message is found in any string, so those rows check just the refusal and
    // the position.
    EXPECT_NE(manifest.error().find(message), std::string::npos) << manifest.error();
    EXPECT_NE(manifest.error().find(" at line "), std::string::npos) << manifest.error();
  }
}

}  // namespace
}  // namespace zaltrin::pack
