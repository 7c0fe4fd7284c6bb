#include "platform/display_adapters.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_nvidia_smi.h"
#include "support/temp_dir.h"

namespace zaltrin::platform {
namespace {

namespace fs = std::filesystem;

// A fake /sys: class/drm/<entry>/device with a driver link and optional files, module/<driver>/version.
class FakeSysfs {
 public:
  // An empty vram_bytes or product leaves its file out altogether, unlike a file whose content is
  // no number. Each entry name works once per tree, as create_symlink throws when the link already
  // exists.
  void card(const std::string& entry, const std::string& driver, const std::string& vram_bytes = "",
            const std::string& product = "") {
    const fs::path device = root() / "class" / "drm" / entry / "device";
    fs::create_directories(device);
    const fs::path driver_dir = root() / "bus" / "pci" / "drivers" / driver;
    fs::create_directories(driver_dir);
    fs::create_symlink(driver_dir, device / "driver");
    test::write_file(device / "vendor", "0x1002\n");
    test::write_file(device / "device", "0x73bf\n");
    if (!vram_bytes.empty()) test::write_file(device / "mem_info_vram_total", vram_bytes + "\n");
    if (!product.empty()) test::write_file(device / "product_name", product + "\n");
  }
  // The tool path does not exist, so these listings come from the sysfs tree alone.
  DisplayAdapterSources sources() const { return {root(), "/nonexistent/nvidia-smi"}; }
  fs::path root() const { return dir_.path() / "sys"; }

 private:
  test::TempDir dir_;
};

constexpr uint64_t GiB = 1ull << 30;

TEST(DisplayAdapters, VideoMemoryOverAFakeSysfsTree) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::string, std::string>> cards;  // entry, driver, vram bytes
    // No value means that no card gave a usable figure. 0 is a real answer: 524288 bytes are less
    // than one MiB and round down to it.
    std::optional<uint64_t> vram_mb;
  };
  const std::vector<Case> cases = {
      {"two amdgpu cards: the larger wins",
       {{"card0", "amdgpu", std::to_string(4 * GiB)}, {"card1", "amdgpu", std::to_string(8 * GiB)}},
       8192},
      {"only the basic framebuffer", {{"card0", "simpledrm", std::to_string(8 * GiB)}}, std::nullopt},
      {"a card of 512 KiB", {{"card0", "amdgpu", "524288"}}, 0},
      {"virtual drivers count nothing",
       {{"card0", "virtio_gpu", "999999999999"},
        {"card1", "vmwgfx", "999999999999"},
        {"card2", "qxl", "999999999999"},
        {"card3", "bochs-drm", "999999999999"},
        {"card4", "cirrus", "999999999999"},
        {"card5", "i915", std::to_string(GiB)}},
       1024},
      {"connector entries are not adapters",
       {{"card0-HDMI-A-1", "amdgpu", std::to_string(8 * GiB)}, {"card1", "i915", ""}},
       std::nullopt},
      {"a figure that is not a number counts nothing",
       {{"card0", "amdgpu", "lots"}, {"card1", "amdgpu", "-5"}},
       std::nullopt},
      {"no cards", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSysfs sysfs;
    // Gives the case without cards an empty class/drm instead of a missing one.
    fs::create_directories(sysfs.root() / "class" / "drm");
    for (const auto& [entry, driver, vram] : c.cards) sysfs.card(entry, driver, vram);
    EXPECT_EQ(largest_video_memory_mb(list_display_adapters(sysfs.sources())), c.vram_mb);
  }
}

// card10 is made first and must still come second: the order goes by number, while by text
// "card10" would precede "card2". Without a product_name the description is made of the driver and
// the vendor:device pair.
TEST(DisplayAdapters, DescribesSysfsCardsInCardOrder) {
  FakeSysfs sysfs;
  sysfs.card("card10", "amdgpu", std::to_string(4 * GiB), "Radeon RX 6800");
  sysfs.card("card2", "i915");
  test::write_file(sysfs.root() / "module" / "amdgpu" / "version", "6.1.0\n");
  const auto adapters = list_display_adapters(sysfs.sources());
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].description, "i915 1002:73bf");
  EXPECT_EQ(adapters[0].memory_bytes, std::nullopt);
  EXPECT_EQ(adapters[0].driver_version, "");
  EXPECT_EQ(adapters[1].description, "Radeon RX 6800");
  EXPECT_EQ(adapters[1].memory_bytes, 4 * GiB);
  EXPECT_EQ(adapters[1].driver, "amdgpu");
  EXPECT_EQ(adapters[1].driver_version, "6.1.0");
}

// A name may hold commas, so the first field and the last two are split off "[N/A], Tesla, K80,
// N/A, 535" and "Tesla, K80" remains. "RTX A, 4096, 550.1" is one field short and is dropped, as
// are "broken" and the blank line.
TEST(DisplayAdapters, NvidiaSmiLines) {
  const auto adapters = parse_nvidia_smi_adapters(
      "11873, NVIDIA GeForce RTX 3060, 12288, 535.104.05\r\n[N/A], Tesla, K80, N/A, 535\n"
      "RTX A, 4096, 550.1\nbroken\n\n");
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].description, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(adapters[0].memory_bytes, 12288 * 1048576ull);
  EXPECT_EQ(adapters[0].driver_version, "535.104.05");
  EXPECT_EQ(adapters[1].description, "Tesla, K80");
  EXPECT_EQ(adapters[1].memory_bytes, std::nullopt);
  EXPECT_EQ(adapters[1].driver_version, "535");
}

TEST(DisplayAdapters, NvidiaSmiFirstAndItsCardsNotTwice) {
  FakeSysfs sysfs;
  sysfs.card("card0", "nvidia");
  sysfs.card("card1", "amdgpu", std::to_string(2 * GiB));
  test::TempDir tool;
  const fs::path smi = tool / "nvidia-smi";
  test::write_file(smi, "#!/bin/sh\nprintf '3000, RTX A, 4096, 550.1\\n9000, RTX B, 16384, 550.1\\n'\n");
  fs::permissions(smi, fs::perms::owner_all);
  // Two cards from the script and the amdgpu one make three; the sysfs entry with the nvidia
  // driver is left out.
  auto adapters = list_display_adapters({sysfs.root(), smi});
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].description, "RTX A");
  EXPECT_EQ(adapters[2].driver, "amdgpu");
  EXPECT_EQ(largest_video_memory_mb(adapters), 16384u);

  // A failing tool lists nothing of its own; the nvidia card then stands on its own, without memory.
  test::write_file(smi, "#!/bin/sh\necho '3000, RTX A, 4096, 550.1'\nexit 9\n");
  // Without this the answer kept from the first script could be served and the rewritten one never
  // run.
  forget_nvidia_smi_answers();
  adapters = list_display_adapters({sysfs.root(), smi});
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].driver, "nvidia");
  EXPECT_EQ(largest_video_memory_mb(adapters), 2048u);
}

// The adapter list is asked once and its answer serves every caller for its lifetime, also those who ask
// while it runs; the free memory behind a GPU decision is asked afresh each time, as another program may
// have taken it since. A question left unanswered (a broken driver) is kept, and then runs neither.
TEST(NvidiaSmiAnswer, TheAdapterListIsKeptTheFreeMemoryAskedAfresh) {
  FakeSysfs sysfs;
  struct Case {
    const char* name;
    std::string output;
    int exit_code;
    std::optional<uint64_t> free_mb;
    size_t adapters;
    size_t adapter_runs, free_runs;  // after the callers below; a failed run ends both questions' runs
  };
  // For the good answer, callers 0 and 2 and the first query after the join each run the
  // free-memory question, which makes 3; the Kept reading adds none. The listings all share 1 run.
  const Case cases[] = {
      {"a good answer", "6000, RTX A, 8192, 550.1\n", 0, 6000, 1, 1, 3},
      {"a failed one", "6000, RTX A, 8192, 550.1\n", 1, std::nullopt, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeNvidiaSmi smi(c.output, c.exit_code);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
      // i is copied because the loop changes it while the threads run; c can be a reference as
      // they are joined within its iteration.
      callers.emplace_back([&, i] {
        if (i % 2 == 0)
          EXPECT_EQ(query_free_vram_mb(), c.free_mb);
        else
          EXPECT_EQ(list_display_adapters({sysfs.root(), NVIDIA_SMI}).size(), c.adapters);
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(query_free_vram_mb(), c.free_mb);
    EXPECT_EQ(query_free_vram_mb(VramReading::Kept), c.free_mb);
    EXPECT_EQ(list_display_adapters({sysfs.root(), NVIDIA_SMI}).size(), c.adapters);
    // After a failure, the thread that came first decides which question ran, so then only the sum
    // below is checked.
    if (c.exit_code == 0) {
      EXPECT_EQ(smi.asked(NVIDIA_SMI_QUERY), c.adapter_runs);
      EXPECT_EQ(smi.asked(NVIDIA_SMI_FREE_QUERY), c.free_runs);
    }
    EXPECT_EQ(smi.pids().size(), c.adapter_runs + c.free_runs);

    // Forgetting drops a kept failure too: the next listing takes the runs from 4 to 5, or from 1
    // to 2.
    forget_nvidia_smi_answers();
    EXPECT_EQ(list_display_adapters({sysfs.root(), NVIDIA_SMI}).size(), c.adapters);
    EXPECT_EQ(smi.pids().size(), c.adapter_runs + c.free_runs + 1);
  }
}

}  // namespace
}  // namespace zaltrin::platform
