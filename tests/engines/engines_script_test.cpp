// scripts/engines against a resource folder of the test's own, with the parts that `make build` already
// put into the shared cache: a second run provisions nothing (and needs no network), and a wrong pinned
// digest stops the run naming the file and both digests, before the folder is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_ROOT = source_root();
constexpr const char* ORT_DIGEST = "4b3607aebd1784b26b6f9b20e4bd974c7ab8287043e4d095cb7d2cb40b5e566e";

// Every file under `dir` with its size and modification time.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), dir).string()] =
        std::to_string(entry.file_size()) + " " +
        std::to_string(entry.last_write_time().time_since_epoch().count());
  }
  return files;
}

// Whether the build's resource folder is as the pins describe it: only then are all parts in the cache,
// so that a run into another folder only copies (it would build engines otherwise).
bool build_folder_current() {
  return run_program("/usr/bin/env", {"bash", (SOURCE_ROOT / "scripts" / "engines").string(), "--check",
                                      "--resources", build_resource_dir().string()})
             .exit_code == 0;
}

// scripts/engines with extra environment entries ("NAME=value"); no registry is reachable.
ProgramRun run_engines(const fs::path& resources, std::vector<std::string> env = {}) {
  std::vector<std::string> args = {"npm_config_registry=http://127.0.0.1:9/", "npm_config_fetch_retries=0"};
  args.insert(args.end(), env.begin(), env.end());
  args.insert(args.end(),
              {"bash", (SOURCE_ROOT / "scripts" / "engines").string(), "--resources", resources.string()});
  return run_program("/usr/bin/env", args);
}

TEST(EnginesScript, ASecondRunProvisionsNothingAndNeedsNoNetwork) {
  if (!build_folder_current()) GTEST_SKIP() << build_resource_dir() << " is not current: run scripts/engines";
  TempDir dir;
  const fs::path resources = dir / "lib/zaltrin";
  auto first = run_engines(resources);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(fs::exists(resources / "ort" / "libonnxruntime.so.1"));
  const auto installed = snapshot(dir.path());

  auto second = run_engines(resources);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(snapshot(dir.path()), installed);
}

TEST(EnginesScript, AWrongDigestStopsTheRunAndLeavesTheFolderAsItWas) {
  if (!build_folder_current()) GTEST_SKIP() << build_resource_dir() << " is not current: run scripts/engines";
  TempDir dir;
  const fs::path resources = dir / "lib/zaltrin";
  write_file(resources / "ort" / "libonnxruntime.so.1", "an older copy");
  std::string pins = read_file(SOURCE_ROOT / "scripts" / "engine-pins");
  const std::string wrong(64, 'a');
  const size_t at = pins.find(ORT_DIGEST);
  ASSERT_NE(at, std::string::npos);
  pins.replace(at, wrong.size(), wrong);
  write_file(dir / "pins", pins);
  const auto before = snapshot(dir.path());

  auto run = run_engines(resources, {"ZALTRIN_ENGINE_PINS=" + (dir / "pins").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find(std::string("ort/libonnxruntime.so.1: sha256 ") + ORT_DIGEST + ", pinned " + wrong),
            std::string::npos)
      << run.err;
  EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
}  // namespace zaltrin::test
