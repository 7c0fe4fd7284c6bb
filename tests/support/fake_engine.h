#pragma once
// The stand-in engine program (tests/fakes/fake_engine.cpp) installed under an engine's name with a
// scripted scenario; see that file for the scenario format.
//
//   auto whisper = test::install_fake_engine(resources / "whisper", "whisper-cli",
//       fake::scenario({fake::err("progress = 45%"), fake::write_file("{after:-of}.json", json)}));
//   ... run ...
//   EXPECT_EQ(whisper.calls().at(0), expected_args);
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/json_reader.h"

namespace zaltrin::test {

// build/bin/fake_engine.
std::filesystem::path fake_engine_binary();

class FakeEngine {
 public:
  explicit FakeEngine(std::filesystem::path program) : program_(std::move(program)) {}

  const std::filesystem::path& program() const { return program_; }
  // Replaces the scenario for the next runs.
  void set_scenario(const util::Json& scenario) const;
  // The argument lists (after the program name) of the runs so far, oldest first.
  std::vector<std::vector<std::string>> calls() const;
  // The process ids of the runs so far.
  std::vector<int> pids() const;

 private:
  std::vector<util::Json> records() const;
  std::filesystem::path program_;
};

// Links the stand-in as <dir>/<name> (creating dir) and writes its scenario.
FakeEngine install_fake_engine(const std::filesystem::path& dir, const std::string& name,
                               const util::Json& scenario);

// Scenario pieces.
namespace fake {
util::Json out(const std::string& line);
util::Json err(const std::string& line);
// Written as they are, no line feed added.
util::Json out_raw(const std::string& bytes);
util::Json err_raw(const std::string& bytes);
util::Json sleep_ms(int ms);
// Pauses until the file exists: the test says when the run goes on.
util::Json wait_for_file(const std::string& path);
util::Json write_file(const std::string& path, const std::string& text);
util::Json copy_file(const std::string& from, const std::string& to);
util::Json flood(const std::string& stream, size_t bytes);
util::Json grandchild(int sleep_ms, const std::string& pid_file);
// Closes "stdout" or "stderr": the reader sees its end while the program goes on.
util::Json close_stream(const std::string& stream);
// One segment a stand-in recogniser prints: its times in ms and its text.
struct PrintedSegment {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::string text;
};
// Prints the segments as the recogniser of `format` does ("whisper", "sherpa", or "transcribe": each
// segment a word, and transcribe-cli's whole output with them at the end), one line at a time
// with `pause_ms` after each, only those starting at or after the offset that the argument `offset_arg`
// gives; for whisper, writes its result file of the printed segments ("{after:-of}.json") at the end.
// With `whole_ms`, the recording's length, a shorter WAV after "-f" is taken for the recording's end:
// only what it holds is printed, with times from its start.
util::Json transcript(const std::string& format, const std::vector<PrintedSegment>& segments,
                      const std::string& offset_arg, int pause_ms, int64_t whole_ms = 0);
util::Json scenario(std::vector<util::Json> steps, int exit_code = 0);
// One scenario per run, in order; runs past the end play the last.
util::Json runs(std::vector<util::Json> scenarios);
}  // namespace fake

}  // namespace zaltrin::test
