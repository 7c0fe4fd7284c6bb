// program_output runs query programs such as nvidia-smi: a broken one that hangs or prints without end
// must cost no more than the time limit, hold no memory past the output limit, and leave no process.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/display_adapters.h"
#include "platform/process.h"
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

TEST(ProgramOutput, AHangingToolIsKilledWithItsGroupAtTheTimeLimit) {
  test::FakeNvidiaSmi smi(test::SmiFault::hangs, 300ms);
  const auto started = Clock::now();
  EXPECT_EQ(program_output("nvidia-smi", {"--query-gpu=memory.free"}), std::nullopt);
  const auto taken = Clock::now() - started;
  EXPECT_GE(taken, 300ms);
  EXPECT_LT(taken, 3s);  // the tool sleeps for minutes
  ASSERT_EQ(smi.pids().size(), 1u);
  EXPECT_TRUE(test::group_becomes_gone(smi.pids()[0]));  // its grandchild too
}

TEST(ProgramOutput, AFloodingToolIsKilledOnceItPassesTheOutputLimit) {
  test::FakeNvidiaSmi smi(test::SmiFault::floods, 60s);
  const auto started = Clock::now();
  EXPECT_EQ(query_free_vram_mb(), std::nullopt);
  EXPECT_LT(Clock::now() - started, 30s);  // long before the time limit
  ASSERT_EQ(smi.pids().size(), 1u);
  EXPECT_TRUE(test::group_becomes_gone(smi.pids()[0]));
}

}  // namespace
}  // namespace zaltrin::platform
