#pragma once
// The trace that a refused command leaves in the log. A refusal is shown to the user once and is gone;
// Help asks users to send the log, so each one is written there at level Warn under the target
// "zaltrin_lib::commands": the command's name, the path it was given and a text of the refusal. No other
// argument is written (a copied text, a note, a search or an address may hold what the user would not
// send): an argument that could not be read is named by its key and what was expected
// (commands/call.h), and an answer's text that quotes a value of the call has it replaced by the
// argument's key (keep_values_out). The path and the text are cut to a few hundred bytes between two
// characters.
//
// The front end polls some commands every few seconds, and the log file starts afresh once it holds
// 40000 bytes: neither a poll that fails for hours nor a flood of different refusals may push everything
// else out, and neither may keep out the refusal of another command that the user just asked for.
// - A refusal that repeats one written less than REFUSAL_REPEAT_WINDOW ago (the same command, path and
//   text) is counted, not written. Once the window has passed, the next answer of any command writes the
//   count, and a new window starts; a window without repeats forgets the refusal. REFUSALS_REMEMBERED are
//   remembered at once; past that the oldest is written off (its count first).
// - Each command's refusal lines keep within a budget of their own: REFUSAL_LINE_BURST at once, and one
//   more for every REFUSAL_LINE_EVERY; the names that are no command share one. So a command that has
//   not been refused lately finds its whole budget and is written, whatever floods beside it. A refusal
//   that finds its command's budget spent is neither written nor remembered, and a count that falls due
//   then waits for that budget. What was left out is counted per command and written in one line,
//   "<n> refused call(s) of <command> not written …", by the first answer that finds that budget again,
//   ahead of the command's next refusal line; that line takes no budget of its own, so at most two lines
//   come per line of budget.
// - The exit path writes what is pending (write_pending): the counts, while their budgets last, and then
//   the count of what was left out of each command, whatever the budget.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"

namespace zaltrin::commands {

inline constexpr std::chrono::minutes REFUSAL_REPEAT_WINDOW{60};
// How much of a refusal's text, of a path and of a command's name (a name that is no command's comes as
// the front end sent it) a line keeps.
inline constexpr size_t REFUSAL_TEXT_MAX_BYTES = 300;
inline constexpr size_t REFUSAL_PATH_MAX_BYTES = 200;
inline constexpr size_t REFUSAL_NAME_MAX_BYTES = 64;
// Refusals remembered at once; past that the oldest is written off (its count first).
inline constexpr size_t REFUSALS_REMEMBERED = 64;
// The budget of each command's refusal lines: this many at once (a user who meets a few errors in a row
// sees them all), then three a minute. A sustained flood of one command writes about 6 lines of some 200
// bytes a minute: the 40000-byte log holds more than half an hour of it beside everything else.
inline constexpr size_t REFUSAL_LINE_BURST = 10;
inline constexpr std::chrono::seconds REFUSAL_LINE_EVERY{20};

class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit RefusalLog(Clock clock = &std::chrono::steady_clock::now);

  // Notes a call answered with a value: counts that are due are written. Called from any thread.
  void answered();
  // Notes a refused call. `path`: the path argument as the line names it, empty when none; `text`: what
  // the log may say of the refusal; `is_command`: false for a name that is no command's, whose refusals
  // share one budget. Called from any thread.
  void refused(std::string_view command, std::string_view path, std::string_view text,
               bool is_command = true);
  // Writes what is pending, once: the counts of repeats and the count of refusals left out. The exit
  // path calls it; refusals that come after it start afresh.
  void write_pending();
  // Forgets every refusal and count and takes a full budget, on the clock given (tests).
  void start_afresh(Clock clock);

 private:
  // The lines one command may still write, and what it left out. Kept while the command has been
  // refused lately: from its first refusal until the budget is whole again and nothing is left out.
  struct Budget {
    std::string name;  // the command's name as written, or empty for the names that are no command
    size_t lines_left = REFUSAL_LINE_BURST;
    std::chrono::steady_clock::time_point counted_from;  // when the next line of budget began
    uint64_t left_out = 0;                               // refused calls not written
  };
  struct Refusal {
    std::string command, path, text;  // as written: cut
    std::string budget;               // the name of its Budget
    std::chrono::steady_clock::time_point window_start;
    uint64_t unwritten = 0;  // repeats counted in this window
  };

  // Refills every budget, writes what each left out once it has budget again, and forgets the budgets
  // that are whole.
  void refill_budgets(std::chrono::steady_clock::time_point now);
  Budget& budget_of(std::string_view name, std::chrono::steady_clock::time_point now);
  bool take_line(std::string_view budget, std::chrono::steady_clock::time_point now);
  void write_due_counts(std::chrono::steady_clock::time_point now);
  // Writes the refusal's count when its budget allows, else counts its repeats as left out.
  void write_count_or_leave_out(const Refusal& refusal, std::chrono::steady_clock::time_point now);
  void forget_oldest(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::mutex mutex_;
  std::vector<Refusal> remembered_;
  std::vector<Budget> budgets_;  // at most one per command, and one for the names that are no command
};

// The text cut to at most max_bytes, between two characters, with "…" when cut; ill-formed UTF-8
// becomes U+FFFD and control characters blanks, so the text stays on its one line.
[[nodiscard]] std::string cut_for_log(std::string_view text, size_t max_bytes);

// The text with every string value of the call's arguments (at any depth: a list's items, a record's
// fields), as given and trimmed of white space, replaced by "<key>", the key of the argument that holds
// it. A value is replaced where it stands as a whole: not where a letter or digit on either side carries
// it on (the id "en" stays in "not enough"). Values that overlap are replaced together, by the key of
// the longest.
[[nodiscard]] std::string keep_values_out(std::string_view text, const util::Json& args);

}  // namespace zaltrin::commands
