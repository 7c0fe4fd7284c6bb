/*
 * Checks the text of the diagnostics report line by line against a made-up machine and a fake app.
 * FakeMachine supplies the paths the report reads system and graphics card facts from, while
 * FakeApp supplies the settings, models, runtimes, data folder and current backend. Each test sets
 * both up first, then calls diagnostics_report and compares lines. The second test also sends the
 * command through the dispatcher, and the third swaps in an nvidia-smi that hangs.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fmt/format.h>

#include <chrono>

#include "commands/diagnostics.h"
#include "commands/dispatcher.h"
#include "platform/system.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_nvidia_smi.h"
#include "support/processes.h"

namespace zaltrin::commands {
namespace {

namespace fs = std::filesystem;
using test::FakeApp;

// Whatever follows the last break is kept as a line, even when empty: "a\nb" gives two lines and
// "a\n" gives "a" and "". A stray trailing break would therefore show up as an extra element in a
// comparison.
std::vector<std::string> lines_of(const std::string& report) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = report.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(report.substr(start, end - start));
  }
  lines.push_back(report.substr(start));
  return lines;
}

// A machine of files: an os-release, a processor, no meminfo, no sysfs cards, and a stand-in nvidia-smi
// that lists one adapter twice, a basic one, and one without a memory figure.
struct FakeMachine {
  test::TempDir dir;
  DiagnosticsSources sources;

  FakeMachine() {
    test::write_file(dir / "root/etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    test::write_file(dir / "root/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 3000\n");
    // The folder exists but stays empty, so the GPU lines can come only from the nvidia-smi
    // script.
    fs::create_directories(dir / "sys");
    const fs::path smi = dir / "nvidia-smi";
    // The doubled backslashes leave \n in the script for the shell's printf to turn into line
    // breaks, giving four rows whatever arguments the script gets.
    test::write_file(smi,
                     "#!/bin/sh\nprintf '9000, RTX 3060, 12288, 550.54\\n9000, RTX 3060, 12288, 550.54\\n"
                     "0, Microsoft Basic Display, 0, 1\\n[N/A], T400, [N/A], 535.1\\n'\n");
    // A freshly written file has no execute permission, and without it the script could not be
    // started.
    fs::permissions(smi, fs::perms::owner_all);
    sources.system_root = dir / "root";
    sources.adapters = {dir / "sys", smi};
  }
};

TEST(Diagnostics, FreshInstallLinesInOrderWithoutATrailingBreak) {
  FakeApp app;
  app.run_setup();
  FakeMachine machine;
  auto report = diagnostics_report(app, machine.sources);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_NE(report->back(), '\n');

  // The kernel release and thread count come from the real host, so the expected lines are built
  // at run time.
  struct utsname names {};
  uname(&names);
  const fs::path data = app.app_data_dir();
  // The four adapter rows shrink to two GPU lines: the repeated RTX 3060 appears once, the basic
  // adapter is dropped, and T400 keeps its driver but shows no memory.
  const std::vector<std::string> expected = {
      "Zaltrin 1.4.7 (x86_64)",
      fmt::format("OS: Debian GNU/Linux 12 ({})", names.release),
      fmt::format("CPU: Test CPU 3000 ({} threads)", platform::cpu_count()),
      "GPU0: RTX 3060, 12288 MB, driver 550.54",
      "GPU1: T400, driver 535.1",
      "Settings: language=ru, gigaam_mode=always, gpu=on, diarization=on, summarize=on, parallel=on, "
      "summary_on_cpu=off",
      "Models: turbo-q5=missing (selected), turbo=missing, large=missing",
      "GigaAM: missing",
      "Runtimes: whisper=no, whisper-vulkan=no, sherpa=no, sherpa-dml=no, libonnxruntime.so.1=no, "
      "transcribe=no, llama=no, llama-vulkan=no",
      "Backend: —",
      "Data: " + data.string(),
      "Log: " + (data / "logs/Zaltrin.log").string(),
  };
  EXPECT_EQ(lines_of(*report), expected);  // no RAM line: meminfo cannot be read
}

TEST(Diagnostics, MemoryRuntimesBackendAndAPoisonedLock) {
  FakeApp app;
  app.run_setup();
  FakeMachine machine;
  test::write_file(machine.dir / "root/proc/meminfo", "MemTotal: 16303412 kB\nMemAvailable: 8151706 kB\n");
  for (const char* shipped : {"whisper/whisper-cli", "sherpa/sherpa-onnx-vad-with-offline-asr",
                              "ort/libonnxruntime.so.1", "transcribe/transcribe-cli", "llama/llama-cli"})
    test::write_file(app.resource_dir() / shipped, "");
  // 3 << 20 bytes is exactly 3 MB. With this file present the selected mark moves to turbo,
  // whereas a fresh install has it on the missing turbo-q5.
  test::write_file(app.app_data_dir() / "models/ggml-large-v3-turbo.bin", std::string(3 << 20, 'm'));
  **app.state().current_backend.lock() = "Vulkan";

  auto report = diagnostics_report(app, machine.sources);
  ASSERT_TRUE(report.has_value());
  const auto lines = lines_of(*report);
  // Sizes are in units of 1024 * 1024 kB: 16303412 / 1048576 is about 15.55 and 8151706 / 1048576
  // about 7.77. The line sits at index 3, after the version, OS and CPU lines.
  EXPECT_EQ(lines[3], "RAM: 15.5 GB total, 7.8 GB free");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Runtimes: whisper=yes, whisper-vulkan=no, sherpa=yes, sherpa-dml=no, "
                      "libonnxruntime.so.1=yes, transcribe=yes, llama=yes, llama-vulkan=no"),
            lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "Models: turbo-q5=missing, turbo=3 MB (selected), large=missing"),
      lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Backend: Vulkan"), lines.end());

  // Poisoning comes last because the report made above needs a working database lock.
  app.state().db.poison_for_test();
  CommandResult answer = std::unexpected(std::string("no answer"));
  // The dispatcher returns true for a command it accepts, even though the answer is an error. The
  // "no answer" value set beforehand would remain if the callback had not run by the time of the
  // comparison.
  ASSERT_TRUE(
      dispatch_command(app, "diagnostics", util::Json::object(), [&](CommandResult r) { answer = r; }));
  EXPECT_EQ(answer, CommandResult(std::unexpected(std::string("poisoned lock: another task failed inside"))));
}

// nvidia-smi hanging on a broken driver costs the report the query time limit and its GPU lines, no more.
TEST(Diagnostics, AHangingNvidiaSmiCostsTheTimeLimitAndItsLines) {
  using namespace std::chrono_literals;
  FakeApp app;
  app.run_setup();
  FakeMachine machine;
  // Long enough that the stand-in surely starts and records its pid on a loaded or sanitized build.
  constexpr auto LIMIT = 2s;
  test::FakeNvidiaSmi smi(test::SmiFault::hangs, LIMIT);
  machine.sources.adapters.nvidia_smi = smi.program();
  const auto started = std::chrono::steady_clock::now();
  auto report = diagnostics_report(app, machine.sources);
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::PATIENCE);  // the tool hangs for ten minutes
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->find("GPU0"), std::string::npos);
  // One pid means the tool was started once and not retried after the time limit; it also guards
  // the index below.
  ASSERT_EQ(smi.pids().size(), 1u);
  EXPECT_TRUE(test::group_becomes_gone(smi.pids()[0]));
}

}  // namespace
}  // namespace zaltrin::commands
