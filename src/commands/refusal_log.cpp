#include "commands/refusal_log.h"

#include <algorithm>

#include "util/log.h"
#include "util/unicode_text.h"

namespace zaltrin::commands {
namespace {

constexpr std::string_view ELLIPSIS = "…";
// How the line of what was left out names the names that are no command.
constexpr std::string_view UNKNOWN_COMMANDS = "names that are no command";

spdlog::logger& commands_log() {
  return util::logger("zaltrin_lib::commands");
}

std::string for_path(std::string_view path) {
  return path.empty() ? std::string() : fmt::format(" for {}", path);
}

void write_refusal(std::string_view command, std::string_view path, std::string_view text) {
  commands_log().warn("command {} refused{}: {}", command, for_path(path), text);
}

void write_count(std::string_view command, std::string_view path, std::string_view text, uint64_t count) {
  commands_log().warn("command {} refused {} more time{}{}: {}", command, count, count == 1 ? "" : "s",
                      for_path(path), text);
}

void write_left_out(std::string_view budget, uint64_t count) {
  if (count == 0) return;
  commands_log().warn("{} refused call{} of {} not written (too many refusals in a short time)", count,
                      count == 1 ? "" : "s", budget.empty() ? UNKNOWN_COMMANDS : budget);
}

// Whether the character that starts at `at` is a letter or a digit.
bool word_char_at(std::string_view text, size_t at) {
  return util::is_alphanumeric(util::next_char(text, at));
}

// Where the character that ends just before `end` starts.
size_t char_before(std::string_view text, size_t end) {
  size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 && end - at < 4) --at;
  return at;
}

struct Value {
  std::string_view text;
  std::string_view key;
};

// Every string the value holds, at any depth, as given and trimmed, each under the argument's key.
void collect_values(const util::Json& value, std::string_view key, std::vector<Value>& out) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    out.push_back({text, key});
    const std::string_view trimmed = util::trim_unicode(text);
    if (trimmed.size() != text.size()) out.push_back({trimmed, key});
  } else if (value.is_structured()) {
    for (const auto& item : value) collect_values(item, key, out);
  }
}

// Whether the value stands whole at `at` in the text: no word goes on across either of its ends.
bool stands_whole(std::string_view text, size_t at, std::string_view value) {
  const size_t end = at + value.size();
  if (at > 0 && word_char_at(value, 0) && word_char_at(text, char_before(text, at))) return false;
  if (end < text.size() && word_char_at(value, char_before(value, value.size())) && word_char_at(text, end))
    return false;
  return true;
}

}  // namespace

std::string keep_values_out(std::string_view text, const util::Json& args) {
  std::vector<Value> values;
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) collect_values(value, key, values);
  } else {
    collect_values(args, "args", values);
  }
  std::erase_if(values, [](const Value& value) { return value.text.empty(); });
  if (values.empty()) return std::string(text);
  // Each place where a value stands whole: where it starts, how long it is, and its key.
  struct Place {
    size_t at, length;
    std::string_view key;
  };
  std::vector<Place> places;
  for (const Value& value : values) {
    for (size_t at = text.find(value.text); at != std::string_view::npos;
         at = text.find(value.text, at + 1)) {
      if (stands_whole(text, at, value.text)) places.push_back({at, value.text.size(), value.key});
    }
  }
  // Places that overlap are replaced together, by the key of the longest among them.
  std::ranges::sort(places, {}, &Place::at);
  std::string out;
  size_t done = 0;
  for (size_t first = 0; first < places.size();) {
    size_t end = places[first].at + places[first].length;
    const Place* longest = &places[first];
    size_t next = first + 1;
    for (; next < places.size() && places[next].at < end; ++next) {
      end = std::max(end, places[next].at + places[next].length);
      if (places[next].length > longest->length) longest = &places[next];
    }
    out.append(text.substr(done, places[first].at - done));
    out.append(fmt::format("<{}>", longest->key));
    done = end;
    first = next;
  }
  out.append(text.substr(done));
  return out;
}

std::string cut_for_log(std::string_view text, size_t max_bytes) {
  std::string whole = util::utf8_lossy(text);
  std::ranges::replace_if(
      whole, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
  if (whole.size() <= max_bytes) return whole;
  std::string cut(util::prefix_within_bytes(whole, max_bytes - std::min(max_bytes, ELLIPSIS.size())));
  cut.append(ELLIPSIS);
  return cut;
}

RefusalLog::RefusalLog(Clock clock) : clock_(std::move(clock)) {}

void RefusalLog::answered() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  refill_budgets(now);
  if (!remembered_.empty()) write_due_counts(now);
}

void RefusalLog::refused(std::string_view command, std::string_view path, std::string_view text,
                         bool is_command) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  refill_budgets(now);
  if (!remembered_.empty()) write_due_counts(now);
  std::string name = cut_for_log(command, REFUSAL_NAME_MAX_BYTES);
  std::string budget = is_command ? name : std::string();
  Refusal refusal{std::move(name),
                  cut_for_log(path, REFUSAL_PATH_MAX_BYTES),
                  cut_for_log(text, REFUSAL_TEXT_MAX_BYTES),
                  std::move(budget),
                  now,
                  0};
  auto same = std::ranges::find_if(remembered_, [&](const Refusal& kept) {
    return kept.command == refusal.command && kept.path == refusal.path && kept.text == refusal.text;
  });
  if (same != remembered_.end()) {
    ++same->unwritten;
    return;
  }
  if (!take_line(refusal.budget, now)) {
    ++budget_of(refusal.budget, now).left_out;
    return;
  }
  write_refusal(refusal.command, refusal.path, refusal.text);
  if (remembered_.size() == REFUSALS_REMEMBERED) forget_oldest(now);
  remembered_.push_back(std::move(refusal));
}

void RefusalLog::write_pending() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  refill_budgets(now);
  for (const Refusal& kept : remembered_) {
    if (kept.unwritten > 0) write_count_or_leave_out(kept, now);
  }
  remembered_.clear();
  for (const Budget& budget : budgets_) write_left_out(budget.name, budget.left_out);
  budgets_.clear();
}

void RefusalLog::start_afresh(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
  remembered_.clear();
  budgets_.clear();
}

void RefusalLog::refill_budgets(std::chrono::steady_clock::time_point now) {
  std::erase_if(budgets_, [now](Budget& budget) {
    const auto earned = (now - budget.counted_from) / REFUSAL_LINE_EVERY;
    if (earned > 0) {
      budget.lines_left =
          std::min<size_t>(REFUSAL_LINE_BURST, budget.lines_left + static_cast<size_t>(earned));
      budget.counted_from += earned * REFUSAL_LINE_EVERY;
    }
    if (budget.lines_left == 0) return false;
    write_left_out(budget.name, budget.left_out);
    budget.left_out = 0;
    return budget.lines_left == REFUSAL_LINE_BURST;  // whole again: the command is not refused lately
  });
}

RefusalLog::Budget& RefusalLog::budget_of(std::string_view name, std::chrono::steady_clock::time_point now) {
  auto found = std::ranges::find(budgets_, name, &Budget::name);
  if (found != budgets_.end()) return *found;
  return budgets_.emplace_back(Budget{std::string(name), REFUSAL_LINE_BURST, now, 0});
}

bool RefusalLog::take_line(std::string_view name, std::chrono::steady_clock::time_point now) {
  Budget& budget = budget_of(name, now);
  if (budget.lines_left == 0) return false;
  // A whole budget earns nothing while it waits: its next line is earned from its first use.
  if (budget.lines_left == REFUSAL_LINE_BURST) budget.counted_from = now;
  --budget.lines_left;
  return true;
}

void RefusalLog::write_due_counts(std::chrono::steady_clock::time_point now) {
  for (auto kept = remembered_.begin(); kept != remembered_.end();) {
    if (now - kept->window_start < REFUSAL_REPEAT_WINDOW) {
      ++kept;
    } else if (kept->unwritten == 0) {
      kept = remembered_.erase(kept);
    } else if (take_line(kept->budget, now)) {
      write_count(kept->command, kept->path, kept->text, kept->unwritten);
      kept->unwritten = 0;
      kept->window_start = now;
      ++kept;
    } else {
      ++kept;  // due, and written once the budget allows
    }
  }
}

void RefusalLog::write_count_or_leave_out(const Refusal& refusal, std::chrono::steady_clock::time_point now) {
  if (take_line(refusal.budget, now))
    write_count(refusal.command, refusal.path, refusal.text, refusal.unwritten);
  else
    budget_of(refusal.budget, now).left_out += refusal.unwritten;
}

void RefusalLog::forget_oldest(std::chrono::steady_clock::time_point now) {
  auto oldest = std::ranges::min_element(remembered_, {}, &Refusal::window_start);
  if (oldest->unwritten > 0) write_count_or_leave_out(*oldest, now);
  remembered_.erase(oldest);
}

}  // namespace zaltrin::commands
