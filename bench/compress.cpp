// Key-sentence pre-selection benchmark: compress_transcript on generated Russian transcripts of 1000,
// 3000 and 6000 sentences (6000 is about an eight-hour recording). Each row runs in a child process of
// its own, so its peak memory is its own.
//
//   bench_compress [sentences ...]
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_random.h"
#include "compress/compress.h"
#include "util/unicode_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Speech-like Russian sentences: common words and generated inflected words drawn with a Zipf-like
// law, a capital at the start, now and then a number, a signal word or two names.
class SentenceMaker : zaltrin::bench::Random {
 public:
  SentenceMaker() : Random(7) {
    static const char* const common[] = {
        "мы",      "это",     "что",     "на",      "и",       "в",      "не",      "так",    "бюджет",
        "встреча", "отчёт",   "команда", "клиенты", "продажи", "неделя", "сегодня", "потом",  "сказал",
        "нужно",   "сделать", "вопрос",  "проект",  "сроки",   "работа", "тоже",    "вообще", "когда",
        "где",     "который", "можно",   "будет",   "были",    "очень",  "просто",  "хорошо", "значит"};
    static const char* const syllables[] = {"про", "ва", "ни", "ко",  "ре", "ст", "ла", "по",
                                            "ме",  "ди", "то", "ска", "жи", "бу", "ор", "се"};
    static const char* const endings[] = {"", "а", "ами", "ов", "ой", "ая", "ие", "ого", "ать", "ению"};
    for (const char* word : common) words_.emplace_back(word);
    for (int i = 0; i < 20000; ++i) {
      std::string word;
      const int count = 2 + static_cast<int>(next() % 3);
      for (int k = 0; k < count; ++k) word += syllables[next() % 16];
      words_.push_back(word + endings[next() % 10]);
    }
  }

  std::string sentence() {
    const int count = 7 + static_cast<int>(next() % 12);
    std::string out = next() % 2 ? "Итак" : "Потом";
    for (int i = 1; i < count; ++i) {
      out += ' ';
      out += words_[zipf(words_.size())];
    }
    if (next() % 9 == 0) out += fmt::format(" {}", next() % 2025);
    if (next() % 11 == 0) out += " решили";
    if (next() % 13 == 0) out += " Иван Петров";
    out += next() % 6 == 0 ? "?" : ".";
    return out;
  }

 private:
  std::vector<std::string> words_;
};

// One row, in this (child) process.
void run_row(int sentences) {
  SentenceMaker maker;
  std::string text;
  for (int i = 0; i < sentences; ++i) text += maker.sentence() + ' ';
  const auto start = Clock::now();
  const std::string kept = zaltrin::compress::compress_transcript(text, "ru");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  fmt::print("sentences={:5}  chars={:8}  kept={:8}  time={:6.2f} s  peak={:6.1f} MB\n", sentences,
             zaltrin::util::char_count(text), zaltrin::util::char_count(kept), seconds,
             static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> rows;
  for (int i = 1; i < argc; ++i) rows.push_back(std::atoi(argv[i]));
  if (rows.empty()) rows = {1000, 3000, 6000};
  std::fflush(stdout);
  for (const int sentences : rows) {
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      run_row(sentences);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
