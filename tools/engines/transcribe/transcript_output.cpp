/*
 * Formats a recognition in two ways: single lines for words as they arrive, with clock times, and
 * a closing report in plain seconds. Neither adds an offset, so window times must be shifted
 * before they are formatted.
 */
#include "transcribe/transcript_output.h"

#include <fmt/format.h>

namespace zaltrin::engines::transcribe {
namespace {

// 1500 becomes "1.500".
std::string seconds(int64_t ms) {
  return fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
}

void append_section(std::string& out, const char* key, const std::vector<TimedText>& entries) {
  out += fmt::format("{}\n", key);
  for (const auto& entry : entries)
    out += fmt::format("[{} -> {}] {}\n", seconds(entry.start_ms), seconds(entry.end_ms), entry.text);
}

}  // namespace

std::string transcript_output(const Transcript& transcript) {
  std::string out = fmt::format("backend: {}\n", transcript.backend);
  out += fmt::format("text: {}\n", transcript.text);
  append_section(out, "segments:", transcript.segments);
  append_section(out, "words:", transcript.words);
  append_section(out, "tokens:", transcript.tokens);
  out += fmt::format("realtime: {:.3f}\n", transcript.realtime);
  return out;
}

std::string printed_word_line(const TimedText& word) {
  // 3723004 ms becomes 01:02:03.004; hours are not wrapped at 24.
  const auto clock = [](int64_t ms) {
    return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  };
  std::string text = word.text;
  // A line break inside a word would split its entry over two lines.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return fmt::format("[{} --> {}]  {}\n", clock(word.start_ms), clock(word.end_ms), text);
}

void shift_times(std::vector<TimedText>& entries, int64_t shift_ms) {
  for (auto& entry : entries) {
    entry.start_ms += shift_ms;
    entry.end_ms += shift_ms;
  }
}

}  // namespace zaltrin::engines::transcribe
