#pragma once
// What transcribe-cli prints on standard output. Its reader finds each key by plain substring search and
// ends a section only at the keys that may follow it ("text:" at "segments:", "words:", "tokens:" or
// "realtime:"; the entry sections at the later ones and "realtime:"), so every line outside the
// sections comes first: "backend: <name>", then "text: <whole text>", the sections "segments:", "words:"
// and "tokens:" with one "[<start> -> <end>] <text>" entry per line (seconds), and "realtime: <factor>"
// last, which ends the last section. Before it come the words printed while the program recognised
// (printed_word_line), which the reader leaves out.
#include <cstdint>
#include <string>
#include <vector>

namespace zaltrin::engines::transcribe {

struct TimedText {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::string text;
};

// One recognition as the library reports it.
struct Transcript {
  std::string backend;  // the device the model ran on, as the library names it ("CPU", "Vulkan0")
  std::string text;
  std::vector<TimedText> segments;
  std::vector<TimedText> words;
  std::vector<TimedText> tokens;
  double realtime = 0;  // seconds of work per second of audio
};

[[nodiscard]] std::string transcript_output(const Transcript& transcript);

// A word as the program prints it while it recognises, before the output above, in whisper-cli's form:
// "[00:00:01.500 --> 00:00:02.250]  word\n" (line ends in the text become blanks).
[[nodiscard]] std::string printed_word_line(const TimedText& word);

// The entries moved by `shift_ms` (a window's times into the whole recording's).
void shift_times(std::vector<TimedText>& entries, int64_t shift_ms);

}  // namespace zaltrin::engines::transcribe
