#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "support/headless_session.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;

// A pack import killed in the middle of its copy leaves its temporary copy (and an extraction killed
// midway its staging folder, planted here: too quick to kill in a test); the next start removes both and
// nothing of the user's that only looks like them.
TEST(PackImportCrash, TheNextStartRemovesWhatAKilledImportLeft) {
  TempDir home;
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  const fs::path models = data / "models";
  const fs::path part = models / ".ggml-large-v3.bin.part";
  const fs::path staging = models / "gigaam-staging";

  // A file large enough (and sparse, so it costs nothing) that the copy is still running when it is
  // killed; its digest does not matter.
  const fs::path pack = home / "pack";
  const uint64_t size = uint64_t{4} << 30;
  write_file(pack / "big.bin", "");
  fs::resize_file(pack / "big.bin", size);
  write_file(pack / "manifest.json", R"({"files":[{"id":"whisper-large","path":"big.bin","size":)" +
                                         std::to_string(size) + R"(,"sha256":")" + std::string(64, '0') +
                                         R"("}]})");
  const std::vector<fs::path> look_alikes{models / "ggml-large-v3.bin.part",
                                          models / ".ggml-large-v3.bin.tmp", models / "ggml-large-v3.part",
                                          models / "gigaam-staging-notes" / "x"};
  for (const fs::path& path : look_alikes) write_file(path, "user's");

  {
    HeadlessSession session(home.path());
    ASSERT_TRUE(session.ready());
    session.send("import_model_pack", {{"dir", pack.string()}});
    ASSERT_TRUE(session.wait_event("pack:progress"));
    ASSERT_EQ(kill(session.pid(), SIGKILL), 0);
  }
  ASSERT_TRUE(fs::exists(part));
  EXPECT_LT(fs::file_size(part), size);
  write_file(staging / "unpacked" / "sherpa-onnx-nemo-ctc-punct-giga-am-v3-russian-2025-12-16" / "tokens.txt",
             "cut short");

  {
    HeadlessSession session(home.path());
    ASSERT_TRUE(session.ready());
  }
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(staging));
  for (const fs::path& path : look_alikes) EXPECT_EQ(read_file(path), "user's") << path;
}

}  // namespace
}  // namespace zaltrin::test
