// Key-sentence pre-selection benchmark: compress_transcript on generated Russian transcripts of 1000,
// 3000 and 9000 sentences (6000 is about an eight-hour recording). Each row runs in a child process of
// its own and prints its time and the memory the call added at its peak; the last line sets the memory
// per sentence of the largest row beside that of the first: about 1 when memory grows linearly with the
// sentence count, about 9 when it grows with its square (target: at most 1.5).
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

// Resident memory now, in KiB.
long resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One row, in this (child) process: writes the KiB the call added at its peak to `report`.
void run_row(int sentences, int report) {
  SentenceMaker maker;
  std::string text;
  for (int i = 0; i < sentences; ++i) text += maker.sentence() + ' ';
  const long before_kib = resident_kib();
  const auto start = Clock::now();
  const std::string kept = zaltrin::compress::compress_transcript(text, "ru");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const long added_kib = std::max(0L, usage.ru_maxrss - before_kib);
  fmt::print(
      "sentences={:5}  chars={:8}  kept={:8}  time={:6.2f} s  memory added={:7.1f} MB ({:.1f} KB a "
      "sentence)\n",
      sentences, zaltrin::util::char_count(text), zaltrin::util::char_count(kept), seconds,
      static_cast<double>(added_kib) / 1024.0, static_cast<double>(added_kib) / sentences);
  std::fflush(stdout);
  if (write(report, &added_kib, sizeof added_kib) != sizeof added_kib) _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> rows;
  for (int i = 1; i < argc; ++i) rows.push_back(std::atoi(argv[i]));
  if (rows.empty()) rows = {1000, 3000, 9000};
  std::fflush(stdout);
  std::vector<double> per_sentence;
  for (const int sentences : rows) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      close(pipe_ends[0]);
      run_row(sentences, pipe_ends[1]);
      _exit(0);
    }
    close(pipe_ends[1]);
    long added_kib = 0;
    const bool reported = read(pipe_ends[0], &added_kib, sizeof added_kib) == sizeof added_kib;
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    per_sentence.push_back(static_cast<double>(added_kib) / sentences);
  }
  if (rows.size() > 1) {
    fmt::print("memory a sentence: {} sentences {:.2f} KB, {} sentences {:.2f} KB, ratio {:.2f}\n",
               rows.back(), per_sentence.back(), rows.front(), per_sentence.front(),
               per_sentence.back() / per_sentence.front());
  }
  return 0;
}
