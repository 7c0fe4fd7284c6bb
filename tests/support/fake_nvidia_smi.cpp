#include "support/fake_nvidia_smi.h"

#include <cstdlib>

#include "platform/display_adapters.h"
#include "platform/process.h"

namespace zaltrin::test {
namespace {

// Ten minutes, meant to outlast the query time limit a test sets.
constexpr int HANG_MS = 600000;
// 8 << 20 is 8388608 bytes, or 8 MiB.
constexpr size_t FLOOD_BYTES = 8 << 20;

util::Json broken_scenario(SmiFault fault) {
  std::vector<util::Json> steps;
  if (fault == SmiFault::floods) steps.push_back(fake::flood("stdout", FLOOD_BYTES));
  // Started before the program's own sleep, so that both are there during the hang.
  steps.push_back(fake::grandchild(HANG_MS, ""));
  steps.push_back(fake::sleep_ms(HANG_MS));
  return fake::scenario(std::move(steps));
}

}  // namespace

FakeNvidiaSmi::FakeNvidiaSmi(const std::string& output, int exit_code)
    : path_env_("PATH", dir_.path().string() + ":" + std::getenv("PATH")),
      engine_(
          install_fake_engine(dir_.path(), "nvidia-smi", fake::scenario({fake::out_raw(output)}, exit_code))),
      previous_limit_(platform::query_time_limit()) {
  platform::forget_nvidia_smi_answers();
}

FakeNvidiaSmi::FakeNvidiaSmi(SmiFault fault, std::chrono::milliseconds time_limit)
    : path_env_("PATH", dir_.path().string() + ":" + std::getenv("PATH")),
      engine_(install_fake_engine(dir_.path(), "nvidia-smi", broken_scenario(fault))),
      previous_limit_(platform::query_time_limit()) {
  platform::set_query_time_limit(time_limit);
  platform::forget_nvidia_smi_answers();
}

size_t FakeNvidiaSmi::asked(std::string_view query) const {
  size_t count = 0;
  // The whole first argument must match; a run without arguments is skipped, since front() needs
  // one.
  for (const auto& args : engine_.calls()) count += !args.empty() && args.front() == query;
  return count;
}

FakeNvidiaSmi::~FakeNvidiaSmi() {
  platform::set_query_time_limit(previous_limit_);
  platform::forget_nvidia_smi_answers();
}

}  // namespace zaltrin::test
