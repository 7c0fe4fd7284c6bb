#pragma once
// The trace that a refused command leaves in the log. A refusal is shown to the user once and is gone;
// Help asks users to send the log, so each one is written there at level Warn under the target
// "zaltrin_lib::commands": the command's name, the path it was given and the answer's text. No other
// argument is written (a copied text, a note, a search or an address may hold what the user would not
// send), and the path and the text are cut to a few hundred bytes between two characters.
//
// The front end polls some commands every few seconds, and the log file starts afresh once it holds
// 40000 bytes: a poll that fails for hours must not push everything else out. A refusal that repeats one
// written less than REFUSAL_REPEAT_WINDOW ago (the same command, path and text) is counted, not written.
// Once the window has passed, the next answer of any command writes the count, and a new window starts;
// a window without repeats forgets the refusal. So each refusal costs at most one line per window,
// however often it comes, and its count is at most a window late.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_result.h"

namespace zaltrin::commands {

inline constexpr std::chrono::minutes REFUSAL_REPEAT_WINDOW{60};
// How much of an answer's text, of a path and of a command's name (a name that is no command's comes as
// the front end sent it) a line keeps.
inline constexpr size_t REFUSAL_TEXT_MAX_BYTES = 300;
inline constexpr size_t REFUSAL_PATH_MAX_BYTES = 200;
inline constexpr size_t REFUSAL_NAME_MAX_BYTES = 64;
// Refusals remembered at once; past that the oldest is written off (its count first).
inline constexpr size_t REFUSALS_REMEMBERED = 64;

class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit RefusalLog(Clock clock = &std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // Notes the answer of one call. `path`: the path argument as the line names it, empty when none.
  // Called from any thread.
  void note(std::string_view command, std::string_view path, const core::CommandResult& answer);

 private:
  struct Refusal {
    std::string command, path, text;  // as written: cut
    std::chrono::steady_clock::time_point window_start;
    uint64_t unwritten = 0;  // repeats counted in this window
  };

  void write_due_counts(std::chrono::steady_clock::time_point now);
  void forget_oldest();

  Clock clock_;
  std::mutex mutex_;
  std::vector<Refusal> remembered_;
};

// The log of the application's refusals, which submit_command feeds.
RefusalLog& refusal_log();

// The text cut to at most max_bytes, between two characters, with "…" when cut; ill-formed UTF-8
// becomes U+FFFD and control characters blanks, so the text stays on its one line.
[[nodiscard]] std::string cut_for_log(std::string_view text, size_t max_bytes);

}  // namespace zaltrin::commands
