/*
 * Decides who speaks when by comparing time ranges in milliseconds. assign_speakers_by_overlap
 * labels existing segments, while words_to_speaker_segments builds new ones from words; both rely
 * on best_turn. The other two functions rewrite labels in place. Merging can leave holes in the
 * numbering, which renumber_speakers closes when it runs afterwards.
 */
#include "diarize/speaker_alignment.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "util/log.h"

namespace zaltrin::diarize {
namespace {

using asr::DiarizationTurn;
using asr::WordTiming;
using storage::Segment;

constexpr int64_t WORD_JOIN_GAP_MS = 600;
constexpr int64_t SEGMENT_SPAN_MS = 15000;
constexpr int64_t CARRY_OVER_GAP_MS = 1500;
constexpr int64_t SMALL_CLUSTER_MS = 2000;
constexpr std::string_view LABEL_PREFIX = "speaker_";
constexpr const char* LOG_TARGET = "zaltrin_lib::diarize";

// Times may be saturated at the ends of the 64-bit range: differences and sums saturate too.
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t result;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  // A difference can only overflow upward when b is negative and downward when b is positive, so
  // the sign of b picks the limit.
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t result;
  if (!__builtin_add_overflow(a, b, &result)) return result;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// The turn with the largest positive overlap with [start, end]; the first one on a tie.
const DiarizationTurn* best_turn(int64_t start, int64_t end, const std::vector<DiarizationTurn>& turns) {
  const DiarizationTurn* best = nullptr;
  int64_t best_overlap = 0;
  for (const auto& turn : turns) {
    // For a segment 1000-3000 and a turn 2500-4000 this is 3000 - 2500 = 500. Ranges that only
    // touch give 0 and disjoint ones a negative value, so neither can beat the initial 0.
    const int64_t overlap = sat_sub(std::min(end, turn.end_ms), std::max(start, turn.start_ms));
    if (overlap > best_overlap) {
      best = &turn;
      best_overlap = overlap;
    }
  }
  return best;
}

bool is_numbered_label(const std::optional<std::string>& speaker) {
  return speaker && speaker->size() >= LABEL_PREFIX.size() && speaker->starts_with(LABEL_PREFIX);
}

}  // namespace

void assign_speakers_by_overlap(std::vector<Segment>& segments, const std::vector<DiarizationTurn>& turns) {
  for (auto& segment : segments) {
    if (const auto* turn = best_turn(segment.start_ms, segment.end_ms, turns)) segment.speaker = turn->label;
  }
}

std::vector<Segment> words_to_speaker_segments(const std::vector<WordTiming>& words,
                                               const std::vector<DiarizationTurn>& turns) {
  // Without turns this value has no effect: no word gets a speaker, so there is none to carry
  // over.
  int64_t limit = CARRY_OVER_GAP_MS;
  if (!turns.empty()) {
    int64_t last_end = turns.front().end_ms;
    // The turn that ends last need not be the last in the list. Ends of 12000 and 8000 give a
    // limit of 13500.
    for (const auto& turn : turns) last_end = std::max(last_end, turn.end_ms);
    limit = sat_add(last_end, CARRY_OVER_GAP_MS);
  }

  std::vector<Segment> result;
  std::optional<Segment> current;
  for (const auto& word : words) {
    std::optional<std::string> speaker;
    // An overlapping turn wins over the running speaker. Carrying over measures the gap from the
    // previous word, so a long tail of close words could keep the speaker indefinitely; the limit
    // stops that.
    if (const auto* turn = best_turn(word.start_ms, word.end_ms, turns)) {
      speaker = turn->label;
    } else if (current && current->speaker && word.start_ms <= limit &&
               sat_sub(word.start_ms, current->end_ms) <= CARRY_OVER_GAP_MS) {
      speaker = current->speaker;
    }

    // Two missing speakers compare equal, so unlabeled words join too. Carrying over and joining
    // differ: a word 700 ms after the segment's end can keep its speaker, yet starts a new segment
    // because 700 exceeds 600.
    if (current && current->speaker == speaker &&
        sat_sub(word.start_ms, current->end_ms) <= WORD_JOIN_GAP_MS &&
        sat_sub(word.end_ms, current->start_ms) <= SEGMENT_SPAN_MS) {
      asr::append_word(current->text, word.text);
      current->end_ms = word.end_ms;
      continue;
    }
    if (current) result.push_back(std::move(*current));
    current = Segment{word.start_ms, word.end_ms, word.text, std::move(speaker)};
  }
  if (current) result.push_back(std::move(*current));
  return result;
}

void merge_small_clusters(std::vector<Segment>& segments) {
  std::map<std::string, int64_t> totals;
  for (const auto& segment : segments) {
    if (!segment.speaker) continue;
    auto& total = totals[*segment.speaker];
    // A segment that ends before it starts adds 0 instead of reducing the total, but its label is
    // still counted as a speaker.
    total = sat_add(total, std::max<int64_t>(sat_sub(segment.end_ms, segment.start_ms), 0));
  }
  if (totals.size() <= 1) return;

  auto target = totals.begin();
  for (auto it = totals.begin(); it != totals.end(); ++it) {
    // The map is sorted by label and the comparison is strict, so on equal totals the label that
    // sorts first wins.
    if (it->second > target->second) target = it;
  }
  std::vector<std::string> small;
  for (const auto& [label, total] : totals) {
    // The main speaker is exempt even when it is short itself: totals of 1500 and 900 fold the
    // second into the first. Exactly 2000 ms is enough to stay.
    if (label != target->first && total < SMALL_CLUSTER_MS) small.push_back(label);
  }
  if (small.empty()) return;

  std::string listed;
  for (const auto& label : small) listed += fmt::format("{}\"{}\"", listed.empty() ? "" : ", ", label);
  util::logger(LOG_TARGET).info("merging small clusters into {}: [{}]", target->first, listed);
  for (auto& segment : segments) {
    if (segment.speaker && std::ranges::find(small, *segment.speaker) != small.end()) {
      segment.speaker = target->first;
    }
  }
}

void renumber_speakers(std::vector<Segment>& segments) {
  std::map<std::string, std::string> renamed;
  for (auto& segment : segments) {
    if (!is_numbered_label(segment.speaker)) continue;
    // Lookups use the old label and each segment is visited once, so a new name that equals
    // another speaker's old label causes no mix-up.
    auto found = renamed.find(*segment.speaker);
    if (found == renamed.end()) {
      // The map's size before insertion is the next free number. speaker_03, speaker_01,
      // speaker_03 become speaker_00, speaker_01, speaker_00.
      found = renamed.emplace(*segment.speaker, fmt::format("speaker_{:02}", renamed.size())).first;
    }
    segment.speaker = found->second;
  }
}

}  // namespace zaltrin::diarize
