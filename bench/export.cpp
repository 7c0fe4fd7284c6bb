// Export benchmark: the six formats for synthetic transcripts of 1, 2, 4 and 8 hours (about 1250
// segments an hour, with a summary), each written through write_exports into a temporary folder. Prints
// time and file size per format and length; both should grow linearly with the length. Then the text of
// 5,000-segment transcripts built in memory as TXT, SRT and WebVTT, the write left out: the five phrases
// above, and mixed speech (4 to 22 words a segment, 3 speakers taking turns at random, some pauses). The
// subtitles' cue cutting and timing should keep them within 1.5 times the time of TXT, written. Naming
// one of those transcripts ("phrases" or "mixed") measures that one alone, the table left out: a short
// run to profile. Naming a format as well measures only its text in memory, built and freed inside
// best_ms, so that an instruction count of that function (valgrind --tool=callgrind
// --toggle-collect='*best_ms*') is the format's whole cost.
//
//   bench_export [repeats=5] [phrases|mixed] [txt|srt|vtt]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/subtitles.h"
#include "export/text_writers.h"
#include "export/write_exports.h"

namespace {

using namespace zaltrin;
using Clock = std::chrono::steady_clock;

constexpr int64_t SEGMENT_MS = 2880;  // 1250 segments an hour

std::vector<storage::Segment> synthetic_transcript(int hours) {
  static const char* const phrases[] = {
      "We should look at the quarterly numbers before the meeting on Monday.",
      "Бюджет на следующий квартал обсудим после встречи с командой продаж.",
      "That is a good point, let me write it down.",
      "Хорошо, тогда я подготовлю отчёт к пятнице и пришлю его всем.",
      "The marketing strategy is working, but hiring is slow.",
  };
  std::vector<storage::Segment> segments;
  const int64_t count = hours * 3'600'000 / SEGMENT_MS;
  segments.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // A new speaker every few segments, and now and then a pause that ends a paragraph.
    const int64_t start = i * SEGMENT_MS + (i % 7 == 0 ? 400 : 0);
    segments.push_back(
        {start, start + SEGMENT_MS - 300, phrases[i % 5], fmt::format("speaker_{:02}", (i / 4) % 3)});
  }
  return segments;
}

// Mixed speech: segments of 4 to 22 words from a vocabulary of both languages, about 3 words a second,
// 3 speakers taking turns at random, now and then a pause.
std::vector<storage::Segment> mixed_transcript(size_t count) {
  static const char* const words[] = {
      "we",       "should", "look",     "at",     "the",    "quarterly", "numbers", "before",  "meeting",
      "Monday,",  "report", "budget.",  "бюджет", "на",     "следующий", "квартал", "обсудим", "после",
      "встречи.", "и",      "команда,", "продаж", "hiring", "is",        "slow",    "point?",  "Yes.",
  };
  constexpr size_t WORDS = std::size(words);
  std::vector<storage::Segment> segments;
  segments.reserve(count);
  uint64_t random = 0x9e3779b97f4a7c15ULL;
  auto next = [&random](uint64_t bound) {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return random % bound;
  };
  int64_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t length = 4 + next(19);
    std::string text;
    for (size_t w = 0; w < length; ++w) {
      if (w > 0) text += ' ';
      text += words[next(WORDS)];
    }
    const auto span = static_cast<int64_t>(length) * 330;
    segments.push_back({at, at + span, std::move(text), fmt::format("speaker_{:02}", next(3))});
    at += span + (next(5) == 0 ? 900 : 120);
  }
  return segments;
}

// The best time of `repeats` runs of build, which includes freeing what it made.
[[gnu::noinline]] double best_ms(int repeats, const std::function<std::string()>& build) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = Clock::now();
    const std::string text = build();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (text.empty()) return 0;
  }
  return best;
}

// TXT against the two subtitle formats on 5,000 segments: the text alone, and written as a file.
void compare_text_building(int repeats, const storage::Settings& settings, const storage::Job& job,
                           std::string_view only, std::string_view only_format) {
  const auto& labels = exports::ENGLISH_LABELS;
  const std::pair<const char*, std::vector<storage::Segment>> transcripts[] = {
      {"phrases", synthetic_transcript(4)}, {"mixed", mixed_transcript(5000)}};
  for (const auto& [what, segments] : transcripts) {
    if (!only.empty() && only != what) continue;
    const std::function<std::string()> texts[] = {
        [&] { return exports::plain_text_export(job, segments, {}, labels); },
        [&] {
          return exports::srt_text(exports::build_cue_sheet(segments, labels, exports::SpeakerName::InText));
        },
        [&] {
          return exports::webvtt_text(
              exports::build_cue_sheet(segments, labels, exports::SpeakerName::AsVoice));
        }};
    const char* const formats[] = {"txt", "srt", "vtt"};
    double in_memory[3] = {};
    for (size_t i = 0; i < 3; ++i) {
      if (only_format.empty() || only_format == formats[i]) in_memory[i] = best_ms(repeats, texts[i]);
    }
    if (!only_format.empty()) {
      for (size_t i = 0; i < 3; ++i) {
        if (only_format == formats[i])
          fmt::print("{} segments ({}), {} in memory: {:.2f} ms\n", segments.size(), what, formats[i],
                     in_memory[i]);
      }
      continue;
    }
    const auto [txt, srt, vtt] = in_memory;
    fmt::print(
        "\n{} segments ({}), text in memory: txt {:.2f} ms, srt {:.2f} ms ({:.2f}x), vtt {:.2f} ms ({:.2f}x)",
        segments.size(), what, txt, srt, srt / txt, vtt, vtt / txt);
    double written[3];
    for (const auto& [i, format] : {std::pair(0, "txt"), std::pair(1, "srt"), std::pair(2, "vtt")}) {
      written[i] = best_ms(repeats, [&] {
        const std::optional<summarize::Summary> none;
        return exports::write_exports({settings, job, segments, none, format, "en"}).value_or("");
      });
    }
    fmt::print("\n{} segments ({}), written: txt {:.2f} ms, srt {:.2f} ms ({:.2f}x), vtt {:.2f} ms ({:.2f}x)",
               segments.size(), what, written[0], written[1], written[1] / written[0], written[2],
               written[2] / written[0]);
  }
  fmt::print("\n");
}

// The six formats written for transcripts of 1 to 8 hours; false when one fails.
bool print_format_table(int repeats, const storage::Settings& settings, storage::Job job,
                        const std::optional<summarize::Summary>& summary) {
  fmt::print("{:>6} {:>9} {:>7} {:>10} {:>12} {:>10}\n", "hours", "segments", "format", "best ms", "bytes",
             "ms/1k seg");
  for (int hours : {1, 2, 4, 8}) {
    const auto segments = synthetic_transcript(hours);
    job.duration_ms = int64_t{hours} * 3'600'000;
    for (const char* format : {"txt", "md", "docx", "json", "srt", "vtt"}) {
      double best_ms = 1e300;
      std::string path;
      for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        auto written = exports::write_exports({settings, job, segments, summary, format, "en"});
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!written) {
          fmt::print(stderr, "{}: {}\n", format, written.error());
          return false;
        }
        path = *written;
        best_ms = std::min(best_ms, ms);
      }
      fmt::print("{:>6} {:>9} {:>7} {:>10.2f} {:>12} {:>10.3f}\n", hours, segments.size(), format, best_ms,
                 std::filesystem::file_size(path), best_ms * 1000.0 / static_cast<double>(segments.size()));
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string_view only = argc > 2 ? argv[2] : "";
  const std::string_view only_format = argc > 3 ? argv[3] : "";
  char pattern[] = "/tmp/zaltrin-bench-export-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path dir = pattern;

  storage::Settings settings;
  settings.output_dir = dir.string();
  settings.filename_template = "{date}_{name}";
  storage::Job job;
  job.source_path = "/recordings/Board meeting.m4a";
  job.created_at = 1709800000000;
  job.sample_rate = 44100;
  job.bits_per_sample = 16;
  job.channels = 2;
  const std::optional<summarize::Summary> summary =
      summarize::Summary{"Budget agreed",
                         "We discussed the budget.\n\nAnd the hiring plan.",
                         {"Cost", "Timing"},
                         {"Anna"},
                         {"Report"}};

  const bool written = !only.empty() || print_format_table(repeats, settings, job, summary);
  if (written) compare_text_building(repeats, settings, job, only, only_format);
  std::filesystem::remove_all(dir);
  return written ? 0 : 1;
}
