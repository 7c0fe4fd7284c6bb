/*
 * Turns a job's JSON record into one status line for a file and writes it through the terminal
 * interface. running() reads progress and stage, asks seconds_left for an estimate, then redraws
 * the open line on a terminal or appends a plain line elsewhere. finished() erases the open line,
 * forgets what was said for that name and writes the outcome. The calls share the open-line state,
 * so a file's last line has to go through finished().
 */
#include "cli/progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zaltrin::cli {
namespace {

// Below this fraction the pace so far says little: the stored figure speaks instead.
constexpr double PACE_FROM = 0.02;

}  // namespace

std::string clock_text(int64_t seconds) {
  if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::optional<int64_t> Progress::seconds_left(const util::Json& job, int64_t now_ms) const {
  const double progress = job["progress"].is_number() ? job["progress"].get<double>() : 0.0;
  // At progress 0.25 after 60 s the estimate is 60 * 0.75 / 0.25 = 180 s; the threshold also keeps
  // the divisor away from zero.
  if (progress >= PACE_FROM && job["startedAt"].is_number_integer()) {
    const double elapsed = static_cast<double>(now_ms - job["startedAt"].get<int64_t>()) / 1000.0;
    if (elapsed > 0) return std::llround(elapsed * (1.0 - progress) / progress);
  }
  if (rtf_ && job["durationMs"].is_number_integer()) {
    const double audio = static_cast<double>(job["durationMs"].get<int64_t>()) / 1000.0;
    return std::llround(audio * *rtf_ * (1.0 - progress));
  }
  return std::nullopt;
}

void Progress::clear_line() {
  if (line_open_) terminal_.err("\r\033[K");
  line_open_ = false;
}

void Progress::running(const std::string& name, const util::Json& job, int64_t now_ms) {
  const double progress = job["progress"].is_number() ? job["progress"].get<double>() : 0.0;
  const int percent = static_cast<int>(std::floor(std::clamp(progress, 0.0, 1.0) * 100));
  const std::string stage = job["stage"].is_string() ? job["stage"].get<std::string>() : "starting";
  const auto left = seconds_left(job, now_ms);
  const std::string line = fmt::format("{}: {} {}%{}", name, stage, percent,
                                       left ? fmt::format(", {} left", clock_text(*left)) : "");
  if (terminal_.err_is_terminal()) {
    if (line_open_ && line == drawn_) return;
    terminal_.err(fmt::format("\r\033[K{}", line));
    drawn_ = line;
    line_open_ = true;
    return;
  }
  // Integer division gives the tenth: 30 to 39 percent of one stage share the mark 3 and write one
  // line.
  const std::string mark = fmt::format("{}/{}", stage, percent / 10);
  if (said_[name] == mark) return;
  said_[name] = mark;
  terminal_.err(line + "\n");
}

void Progress::finished(const std::string& name, const std::string& outcome) {
  clear_line();
  said_.erase(name);
  terminal_.err(fmt::format("{}: {}\n", name, outcome));
}

}  // namespace zaltrin::cli
