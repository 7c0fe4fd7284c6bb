// program_output runs query programs such as nvidia-smi: a broken one that hangs or prints without end
// must cost no more than the time limit, hold no memory past the output limit, and leave no process.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <thread>

#include "platform/display_adapters.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/fake_engine.h"
#include "support/fake_nvidia_smi.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zaltrin::platform {
namespace {

namespace fake = test::fake;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ProgramOutput, AnAnswerWithinTheBoundsAndNoneBeyond) {
  test::TempDir dir;
  struct Case {
    const char* name;
    util::Json scenario;
    std::optional<size_t> answer_bytes;
  };
  const Case cases[] = {
      {"answer", fake::scenario({fake::out_raw("8192\n")}), 5},
      {"failing", fake::scenario({fake::out_raw("8192\n")}, 3), std::nullopt},
      {"output at the limit", fake::scenario({fake::flood("stdout", QUERY_OUTPUT_LIMIT_BYTES)}),
       QUERY_OUTPUT_LIMIT_BYTES},
      {"output past the limit", fake::scenario({fake::flood("stdout", QUERY_OUTPUT_LIMIT_BYTES + 1)}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tool = test::install_fake_engine(dir.path(), "tool", c.scenario);
    const auto output = program_output(tool.program(), {"--query"});
    EXPECT_EQ(output ? std::optional(output->size()) : std::nullopt, c.answer_bytes);
  }
}

// Makes pidfd_open fail with ENOSYS on the calling thread (and the children it starts), as an older
// kernel or a sandbox's seccomp filter does; false when this system allows no filter. (pidfd_open has
// the same number on every architecture.)
bool refuse_pidfd_open_on_this_thread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return false;
  return syscall(SYS_pidfd_open, getpid(), 0) == -1 && errno == ENOSYS;
}

// Without pidfd_open the end of a tool is polled: a good answer is still read, and a tool that does not
// end still costs no more than the time limit. Both tools close their output before they end, so that
// the answer is read before their end is waited for.
TEST(ProgramOutput, WithoutPidfdOpenTheToolsEndIsPolled) {
  test::TempDir dir;
  const auto previous_limit = query_time_limit();
  set_query_time_limit(2s);
  struct Case {
    const char* name;
    int linger_ms;
    std::optional<std::string> answer;
  };
  const Case cases[] = {{"ends-soon", 300, "8192\n"}, {"lingers", 600000, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tool = test::install_fake_engine(
        dir.path(), c.name,
        fake::scenario({fake::out_raw("8192\n"), fake::close_stream("stdout"), fake::sleep_ms(c.linger_ms)}));
    bool refused = false;
    std::optional<std::string> answer;
    Clock::duration taken{};
    std::thread sandboxed([&] {
      refused = refuse_pidfd_open_on_this_thread();
      const auto started = Clock::now();
      if (refused) answer = program_output(tool.program(), {"--query"});
      taken = Clock::now() - started;
    });
    sandboxed.join();
    if (!refused) {
      set_query_time_limit(previous_limit);
      GTEST_SKIP() << "this system refuses seccomp filters";
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_LT(taken, test::PATIENCE);  // a tool that lingers does so for ten minutes
    ASSERT_EQ(tool.pids().size(), 1u);
    EXPECT_TRUE(test::group_becomes_gone(tool.pids()[0]));
  }
  set_query_time_limit(previous_limit);
}

TEST(ProgramOutput, AHangingToolIsKilledWithItsGroupAtTheTimeLimit) {
  // Long enough for the tool to start and record its pid, also in a sanitizer build on a busy machine.
  test::FakeNvidiaSmi smi(test::SmiFault::hangs, 2s);
  const auto started = Clock::now();
  EXPECT_EQ(program_output("nvidia-smi", {"--query-gpu=memory.free"}), std::nullopt);
  const auto taken = Clock::now() - started;
  EXPECT_GE(taken, 2s);
  EXPECT_LT(taken, test::PATIENCE);  // the tool sleeps for ten minutes
  ASSERT_EQ(smi.pids().size(), 1u);
  EXPECT_TRUE(test::group_becomes_gone(smi.pids()[0]));  // its grandchild too
}

TEST(ProgramOutput, AFloodingToolIsKilledOnceItPassesTheOutputLimit) {
  test::FakeNvidiaSmi smi(test::SmiFault::floods, 2 * test::PATIENCE);
  const auto started = Clock::now();
  EXPECT_EQ(query_free_vram_mb(), std::nullopt);
  EXPECT_LT(Clock::now() - started, test::PATIENCE);  // long before the time limit
  ASSERT_EQ(smi.pids().size(), 1u);
  EXPECT_TRUE(test::group_becomes_gone(smi.pids()[0]));
}

}  // namespace
}  // namespace zaltrin::platform
