// The stand-in engine program itself: what later runner and pipeline tests rely on.
#include "support/fake_engine.h"

#include <gtest/gtest.h>

#include <thread>

#include "asr/engine_process.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

struct Ran {
  std::string out;
  std::string err;
  platform::ExitStatus status;
};

// Drains stderr on a second thread while this one reads stdout. Read one after the other, a full
// pipe on the unread stream could block the child and the test with it. The exit status is
// collected after both streams have ended.
Ran run(const FakeEngine& engine, std::vector<std::string> args) {
  auto child = platform::spawn_process(
      {engine.program(), std::move(args), platform::Stream::pipe, platform::Stream::pipe, false});
  EXPECT_TRUE(child.has_value()) << child.error();
  std::string err;
  std::thread err_reader(
      [&, pipe = child->take_stderr()]() mutable { err = asr::read_pipe_to_string(std::move(pipe)); });
  Ran ran;
  ran.out = asr::read_pipe_to_string(child->take_stdout());
  // The thread writes err by reference, so it must be joined before the text is copied.
  err_reader.join();
  ran.err = err;
  ran.status = *child->wait();
  return ran;
}

TEST(FakeEngine, PlaysItsScenarioAndRecordsEachCall) {
  TempDir dir;
  // Placeholders are filled from the call's arguments: {value:--model} is what follows the equals
  // sign, {after:-of} is the argument after -of, and {last} is the final one. They work in printed
  // text, file paths and file contents alike. The closing 4 is the exit code.
  auto engine = install_fake_engine(dir / "sherpa", "engine",
                                    fake::scenario(
                                        {
                                            fake::out("model {value:--model} last {last}"),
                                            fake::err("writing {after:-of}"),
                                            {{"stdout_raw", "no line end"}},
                                            fake::write_file("{after:-of}.json", R"({"a": {"b": "{last}"}})"),
                                        },
                                        4));
  const auto base = (dir / "out").string();
  const Ran ran = run(engine, {"--model=m.bin", "-of", base, "input.wav"});
  EXPECT_EQ(ran.out, "model m.bin last input.wav\nno line end");
  EXPECT_EQ(ran.err, "writing " + base + "\n");
  EXPECT_EQ(ran.status.code, 4);
  EXPECT_EQ(read_file(base + ".json"), R"({"a": {"b": "input.wav"}})");

  // A new scenario takes effect on the next call without another install. Its exit step ends the
  // program at once, so the output after it is not printed, while the call log keeps the first
  // run.
  engine.set_scenario(fake::scenario({{{"exit", 9}}, fake::out("never")}));
  const Ran second = run(engine, {"again"});
  EXPECT_EQ(second.status.code, 9);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(engine.calls(),
            (std::vector<std::vector<std::string>>{{"--model=m.bin", "-of", base, "input.wav"}, {"again"}}));
  EXPECT_EQ(engine.pids().size(), 2u);
}

TEST(FakeEngine, MissingScenarioIsReported) {
  TempDir dir;
  auto engine = install_fake_engine(dir.path(), "engine", fake::scenario({}));
  // The program stays installed and loses just its script, so the start succeeds and the failure
  // comes from the program itself.
  std::filesystem::remove(dir / "engine.scenario.json");
  const Ran ran = run(engine, {});
  EXPECT_EQ(ran.status.code, 97);
  EXPECT_NE(ran.err.find("no scenario"), std::string::npos);
}

}  // namespace
}  // namespace zaltrin::test
