#pragma once
// Helpers shared by the benchmarks: a steady clock in seconds and a deterministic maker of speech-like
// English and Russian transcripts.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench_random.h"
#include "storage/transcripts/segment.h"

namespace zaltrin::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of `runs` timings of fn, in milliseconds, after one run to warm the caches.
inline double median_ms(const std::function<void()>& fn, int runs) {
  fn();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(seconds_since(start) * 1000.0);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A small deterministic generator of speech-like text in English or Russian: a vocabulary of common
// words and generated inflected words, drawn with a Zipf-like law (a few words very often, most rarely).
class TextMaker : public Random {
 public:
  TextMaker() : Random(42) {
    static const char* const en_common[] = {
        "the",      "budget",       "meeting",   "running", "quarterly", "reports",  "we",        "should",
        "discuss",  "connections",  "between",   "teams",   "and",       "their",    "customers", "delivered",
        "planning", "improvements", "next",      "week",    "numbers",   "growing",  "slowly",    "because",
        "of",       "hiring",       "decisions", "Monday",  "marketing", "strategy", "is",        "working"};
    static const char* const ru_common[] = {
        "бюджет",     "встречи",   "на",      "следующей", "неделе",  "мы",      "обсуждали", "отчёты",
        "команды",    "клиентами", "и",       "их",        "планами", "продажи", "растут",    "медленно",
        "потому",     "что",       "решения", "о",         "найме",   "приняты", "поздно",    "стратегия",
        "маркетинга", "работает",  "хорошо",  "книгами",   "собаки",  "бегущие", "Москве",    "понедельник"};
    static const char* const en_syllables[] = {"con", "pro", "ver",  "mar", "ket", "li",  "ta", "dis",
                                               "re",  "ple", "ment", "sta", "tor", "gen", "al", "cor"};
    static const char* const en_endings[] = {"", "s", "ing", "ed", "ly", "ation", "ness", "ers"};
    static const char* const ru_syllables[] = {"про", "ва", "ни", "ко",  "ре", "ст", "ла", "по",
                                               "ме",  "ди", "то", "ска", "жи", "бу", "ор", "се"};
    static const char* const ru_endings[] = {"", "а", "ами", "ов", "ой", "ая", "ие", "ого", "ать", "ению"};
    for (const char* word : en_common) en_.emplace_back(word);
    for (const char* word : ru_common) ru_.emplace_back(word);
    for (int i = 0; i < 20000; ++i) {
      std::string en, ru;
      const int syllables = 2 + static_cast<int>(next() % 3);
      for (int k = 0; k < syllables; ++k) {
        en += en_syllables[next() % 16];
        ru += ru_syllables[next() % 16];
      }
      en_.push_back(en + en_endings[next() % 8]);
      ru_.push_back(ru + ru_endings[next() % 10]);
    }
  }

  std::string sentence(bool russian) {
    const auto& vocabulary = russian ? ru_ : en_;
    const int words = 6 + static_cast<int>(next() % 14);
    std::string out;
    for (int i = 0; i < words; ++i) {
      if (i) out.push_back(' ');
      out.append(vocabulary[zipf(vocabulary.size())]);
      if (next() % 9 == 0) out.push_back(',');
    }
    if (next() % 7 == 0) out.append(fmt::format(" {}", next() % 2025));
    out.push_back(next() % 5 == 0 ? '?' : '.');
    return out;
  }

  // The word of a vocabulary rank: low ranks are drawn often, high ranks rarely.
  const std::string& word(bool russian, size_t rank) const {
    const auto& vocabulary = russian ? ru_ : en_;
    return vocabulary[std::min(rank, vocabulary.size() - 1)];
  }

 private:
  std::vector<std::string> en_;
  std::vector<std::string> ru_;
};

// A transcript of the given length: segments of 2 to 8 s, three speakers taking turns, pauses of up to
// 2.6 s between segments (some long enough to close a chunk).
inline std::vector<storage::Segment> make_transcript(TextMaker& maker, bool russian, int minutes) {
  std::vector<storage::Segment> segments;
  const int64_t end = int64_t{minutes} * 60'000;
  int64_t at = 0;
  int speaker = 0;
  while (at < end) {
    const int64_t length = 2000 + static_cast<int64_t>(maker.next() % 6000);
    if (maker.next() % 6 == 0) speaker = static_cast<int>(maker.next() % 3);
    segments.push_back({at, at + length, maker.sentence(russian), fmt::format("speaker_{:02}", speaker)});
    at += length + static_cast<int64_t>(maker.next() % 2600);  // now and then a pause that splits
  }
  return segments;
}

}  // namespace zaltrin::bench
