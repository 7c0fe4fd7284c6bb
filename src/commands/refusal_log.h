#pragma once
// The trace that a refused command leaves in the log. A refusal is shown to the user once and is gone;
// Help asks users to send the log, so each one is written there at level Warn under the target
// "zaltrin_lib::commands": the command's name, the path it was given and a text of the refusal. No other
// argument is written (a copied text, a note, a search or an address may hold what the user would not
// send): the caller gives a text without them (an argument that could not be read is named by its key and
// what was expected, commands/call.h), and the path and the text are cut to a few hundred bytes between
// two characters.
//
// The front end polls some commands every few seconds, and the log file starts afresh once it holds
// 40000 bytes: neither a poll that fails for hours nor a flood of different refusals may push everything
// else out.
// - A refusal that repeats one written less than REFUSAL_REPEAT_WINDOW ago (the same command, path and
//   text) is counted, not written. Once the window has passed, the next answer of any command writes the
//   count, and a new window starts; a window without repeats forgets the refusal. REFUSALS_REMEMBERED are
//   remembered at once; past that the oldest is written off (its count first).
// - All refusal lines together keep within a budget: REFUSAL_LINE_BURST at once, and one more for every
//   REFUSAL_LINE_EVERY. A refusal that finds the budget spent is neither written nor remembered, and a
//   count that falls due then waits for the budget. What was left out is counted and written in one line,
//   "<n> refused call(s) not written …", by the first answer that finds budget again, ahead of any other
//   refusal line; that line takes no budget of its own, so at most two lines come per line of budget.
// - The exit path writes what is pending (write_pending): the counts, while the budget lasts, and then
//   the count of what was left out, whatever the budget.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::commands {

inline constexpr std::chrono::minutes REFUSAL_REPEAT_WINDOW{60};
// How much of a refusal's text, of a path and of a command's name (a name that is no command's comes as
// the front end sent it) a line keeps.
inline constexpr size_t REFUSAL_TEXT_MAX_BYTES = 300;
inline constexpr size_t REFUSAL_PATH_MAX_BYTES = 200;
inline constexpr size_t REFUSAL_NAME_MAX_BYTES = 64;
// Refusals remembered at once; past that the oldest is written off (its count first).
inline constexpr size_t REFUSALS_REMEMBERED = 64;
// The budget of refusal lines: this many at once (a user who meets a few errors in a row sees them all),
// then three a minute. A sustained flood writes about 6 lines of some 200 bytes a minute: the 40000-byte
// log holds more than half an hour of it beside everything else.
inline constexpr size_t REFUSAL_LINE_BURST = 10;
inline constexpr std::chrono::seconds REFUSAL_LINE_EVERY{20};

class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit RefusalLog(Clock clock = &std::chrono::steady_clock::now);

  // Notes a call answered with a value: counts that are due are written. Called from any thread.
  void answered();
  // Notes a refused call. `path`: the path argument as the line names it, empty when none; `text`: what
  // the log may say of the refusal. Called from any thread.
  void refused(std::string_view command, std::string_view path, std::string_view text);
  // Writes what is pending, once: the counts of repeats and the count of refusals left out. The exit
  // path calls it; refusals that come after it start afresh.
  void write_pending();
  // Forgets every refusal and count and takes a full budget, on the clock given (tests).
  void start_afresh(Clock clock);

 private:
  struct Refusal {
    std::string command, path, text;  // as written: cut
    std::chrono::steady_clock::time_point window_start;
    uint64_t unwritten = 0;  // repeats counted in this window
  };

  void refill_budget(std::chrono::steady_clock::time_point now);
  bool take_line();
  void write_left_out_if_budget();
  void write_left_out();
  void write_due_counts(std::chrono::steady_clock::time_point now);
  // Writes the refusal's count when the budget allows, else counts its repeats as left out.
  void write_count_or_leave_out(const Refusal& refusal);
  void forget_oldest();

  Clock clock_;
  std::mutex mutex_;
  std::vector<Refusal> remembered_;
  size_t lines_left_ = REFUSAL_LINE_BURST;
  std::chrono::steady_clock::time_point budget_counted_from_;  // when the next line of budget began
  uint64_t left_out_ = 0;                                      // refused calls not written
};

// The text cut to at most max_bytes, between two characters, with "…" when cut; ill-formed UTF-8
// becomes U+FFFD and control characters blanks, so the text stays on its one line.
[[nodiscard]] std::string cut_for_log(std::string_view text, size_t max_bytes);

}  // namespace zaltrin::commands
