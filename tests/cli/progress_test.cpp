// The progress lines of a transcription: redrawn in place on a terminal, a line a stage or tenth
// otherwise, with the time left from the pace so far or, before there is one, from the stored figure.
#include "cli/progress.h"

#include <gtest/gtest.h>

namespace zaltrin::test {
namespace {

class RecordedTerminal final : public cli::Terminal {
 public:
  explicit RecordedTerminal(bool tty) : tty_(tty) {}
  void out(std::string_view text) override { out_ += text; }
  void err(std::string_view text) override { err_ += text; }
  bool err_is_terminal() const override { return tty_; }
  std::string cwd() const override { return "/"; }
  std::string env(std::string_view) const override { return ""; }

  std::string out_;
  std::string err_;

 private:
  bool tty_;
};

util::Json job(const char* stage, double progress, int64_t started_at = 0) {
  return {{"stage", stage}, {"progress", progress}, {"startedAt", started_at}, {"durationMs", 60000}};
}

TEST(Progress, ATerminalGetsOneLineRedrawnInPlace) {
  RecordedTerminal terminal(true);
  cli::Progress progress(terminal, std::nullopt);
  progress.running("a.wav", job("decode", 0.0), 1000);
  progress.running("a.wav", job("transcribe", 0.5, 1000), 11000);  // 10 s for half: 10 s left
  progress.running("a.wav", job("transcribe", 0.5, 1000), 11000);  // the same line is not drawn again
  progress.finished("a.wav", "done");
  EXPECT_EQ(terminal.err_,
            "\r\033[Ka.wav: decode 0%"
            "\r\033[Ka.wav: transcribe 50%, 0:10 left"
            "\r\033[Ka.wav: done\n");
  EXPECT_EQ(terminal.out_, "");
}

TEST(Progress, APipeGetsALineAStageOrTenth) {
  RecordedTerminal terminal(false);
  cli::Progress progress(terminal, 0.5);  // half a second of work a second of audio
  progress.running("a.wav", job("transcribe", 0.0, 1000), 1000);
  for (double done : {0.03, 0.05, 0.09}) progress.running("a.wav", job("transcribe", done, 1000), 2000);
  progress.running("a.wav", job("transcribe", 0.10, 1000), 3000);
  progress.running("a.wav", job("diarize", 0.10, 1000), 3000);
  progress.finished("a.wav", "failed: asr_failed");
  EXPECT_EQ(terminal.err_,
            "a.wav: transcribe 0%, 0:30 left\n"  // no pace yet: a minute of audio at 0.5
            "a.wav: transcribe 10%, 0:18 left\n"
            "a.wav: diarize 10%, 0:18 left\n"
            "a.wav: failed: asr_failed\n");
}

}  // namespace
}  // namespace zaltrin::test
