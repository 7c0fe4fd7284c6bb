#pragma once
// The records every recogniser and the diarizer hand back, the outcome of one engine run, and the
// small conversions that turn what engine programs print into the system's values.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "storage/transcripts/segment.h"
#include "util/unicode_text.h"

namespace zaltrin::asr {

// One recognised word: text trimmed and not empty, times in milliseconds.
struct WordTiming {
  std::string text;
  int64_t start_ms = 0;
  int64_t end_ms = 0;

  bool operator==(const WordTiming&) const = default;
};

// One speaker turn as the diarizer printed it; the label begins with "speaker_".
struct DiarizationTurn {
  std::string label;
  int64_t start_ms = 0;
  int64_t end_ms = 0;

  bool operator==(const DiarizationTurn&) const = default;
};

// The result of one recogniser run. Segments carry no speaker; words are filled only by engines that
// report word timings; backend is what the program reported ("CPU", a device name, ...).
struct AsrOutput {
  std::vector<storage::Segment> segments;
  std::vector<WordTiming> words;
  std::optional<std::string> backend;
  std::optional<std::string> language;

  bool operator==(const AsrOutput&) const = default;
};

// What a recogniser hands over while its engine program runs: the segments as the program prints them,
// in order, with times in the whole recording. `run_started` comes before every program run, since a
// retry prints again from the same offset and voids what the failed run handed over. Both are called on
// the thread that runs the recogniser; either may be empty.
struct SegmentSink {
  std::function<void()> run_started;
  std::function<void(std::vector<storage::Segment>)> segments;

  void start() const {
    if (run_started) run_started();
  }
  void hand_over(std::vector<storage::Segment> printed) const {
    if (segments && !printed.empty()) segments(std::move(printed));
  }
};

// The run was stopped through the stop flag.
// What stops a run: the user's stop flag, and for runs that their owner may end by itself (the parallel
// diarizer) a second, internal flag. A plain flag converts to it.
class StopSignal {
 public:
  StopSignal(const std::atomic<bool>& user) : user_(&user) {}  // NOLINT: implicit on purpose
  StopSignal(const std::atomic<bool>& user, const std::atomic<bool>* internal)
      : user_(&user), internal_(internal) {}
  bool requested() const { return user_->load() || (internal_ != nullptr && internal_->load()); }

 private:
  const std::atomic<bool>* user_;
  const std::atomic<bool>* internal_ = nullptr;
};

struct Canceled {};

template <class E>
struct Failed {
  E error;
};

template <class E>
Failed<std::decay_t<E>> failed(E&& error) {
  return Failed<std::decay_t<E>>{std::forward<E>(error)};
}

// The outcome of one engine run: completed with a value, canceled, or failed with an error (a text, or
// a runner-specific error record).
template <class T, class E = std::string>
class RunOutcome {
 public:
  RunOutcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  RunOutcome(Canceled) : state_(std::in_place_index<1>) {}
  template <class U>
  requires std::constructible_from<E, U&&> RunOutcome(Failed<U> failure)
      : state_(std::in_place_index<2>, std::move(failure.error)) {}

  bool is_completed() const { return state_.index() == 0; }
  bool is_canceled() const { return state_.index() == 1; }
  bool is_failed() const { return state_.index() == 2; }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const E& error() const { return std::get<2>(state_); }

 private:
  std::variant<T, Canceled, E> state_;
};

// Seconds × 1000 as the engines' times are kept: truncated toward zero, or rounded half away from zero.
// Both saturate at the signed 64-bit range and turn not-a-number into 0.
int64_t seconds_to_ms_truncated(double seconds);
int64_t seconds_to_ms_rounded(double seconds);

// A float converted to a signed 64-bit integer: truncated, saturated at the range, not-a-number 0.
int64_t saturating_f64_to_i64(double value);

// Appends a recognised word to a growing text: directly when the text is empty or the word starts with
// one of , . ! ? ; : % ) … », otherwise after one blank.
void append_word(std::string& text, std::string_view word);

// A number as engine programs print it: optional sign, digits with an optional fraction and exponent,
// or inf/infinity/nan in any letter case; nothing else around it. Out-of-range values become infinity
// or zero as in ordinary rounding. None when the text is not such a number.
[[nodiscard]] std::optional<float> parse_f32(std::string_view text);
std::optional<double> parse_f64(std::string_view text);

// The fields of a line separated by runs of Unicode white space (util/unicode_text.h).
using util::split_whitespace;

}  // namespace zaltrin::asr
