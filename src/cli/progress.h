#pragma once
// The progress of a transcription on standard error: one line a file with its stage, percent and time
// left. On a terminal the line of the running file is redrawn in place; otherwise a plain line is
// written when the stage changes or the percent passes a tenth, so a log stays short.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "cli/terminal.h"
#include "util/json_reader.h"

namespace zaltrin::cli {

class Progress {
 public:
  // rtf: the stored seconds of recognition per second of audio on this computer, when known.
  Progress(Terminal& terminal, std::optional<double> rtf) : terminal_(terminal), rtf_(rtf) {}

  // A job of the file `name` that runs (its Job record); now in Unix ms.
  void running(const std::string& name, const util::Json& job, int64_t now_ms);
  // The file's last line ("done", "failed: …").
  void finished(const std::string& name, const std::string& outcome);

 private:
  std::optional<int64_t> seconds_left(const util::Json& job, int64_t now_ms) const;
  void clear_line();

  Terminal& terminal_;
  std::optional<double> rtf_;
  bool line_open_ = false;                   // a redrawn line waits for its end (terminal)
  std::string drawn_;                        // that line
  std::map<std::string, std::string> said_;  // plain lines: the stage and tenth last written, by name
};

// "1:05" or "1:02:03".
std::string clock_text(int64_t seconds);

}  // namespace zaltrin::cli
