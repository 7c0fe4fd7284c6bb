// transcribe-cli and the application's GGUF runner are one pair: what the program prints must read back
// as the recognition the library gave it. A line printed where the reader does not expect it joins a
// section's last entry ("backend: Vulkan0" after the tokens once made the text "helloVulkan0").
#include <gtest/gtest.h>

#include "asr/engine_process.h"
#include "asr/transcribe_runner.h"
#include "asr/whisper_runner.h"
#include "transcribe/recording_windows.h"
#include "transcribe/transcript_output.h"

namespace zaltrin::test {
namespace {

using engines::transcribe::printed_word_line;
using engines::transcribe::TimedText;
using engines::transcribe::Transcript;
using engines::transcribe::transcript_output;

constexpr int64_t DURATION_MS = 5000;
const std::string WORD_START = "\xE2\x96\x81";  // U+2581, the word-start mark of a token

asr::AsrOutput read_back(const Transcript& transcript) {
  return asr::parse_transcribe_output(transcript_output(transcript), "en", DURATION_MS);
}

asr::AsrOutput expected(std::vector<storage::Segment> segments, std::vector<asr::WordTiming> words,
                        const char* backend) {
  return {std::move(segments), std::move(words), backend, "en"};
}

TEST(TranscribeCliOutput, ReadsBackAsTheRecognitionItPrints) {
  struct Case {
    const char* name;
    Transcript printed;
    asr::AsrOutput read;
  };
  const Case cases[] = {
      {"tokens without words, on the GPU",
       {.backend = "Vulkan0",
        .text = "hello world",
        .segments = {{0, 900, "hello world"}},
        .tokens = {{0, 200, WORD_START + "hel"}, {200, 400, "lo"}, {500, 900, WORD_START + "world"}},
        .realtime = 0.25},
       expected({{0, 900, "hello world", std::nullopt}}, {{"hello", 0, 400}, {"world", 500, 900}}, "GPU")},
      {"words before tokens, on the CPU",
       {.backend = "CPU",
        .text = "Привет, мир!",
        .words = {{0, 400, "Привет,"}, {450, 800, "мир!"}},
        .tokens = {{0, 400, WORD_START + "Привет"}, {450, 800, WORD_START + "мир"}}},
       expected({{0, 800, "Привет, мир!", std::nullopt}}, {{"Привет,", 0, 400}, {"мир!", 450, 800}}, "CPU")},
      {"segments only",
       {.backend = "CPU", .text = "one two", .segments = {{0, 1500, "one"}, {3000, 4200, "two"}}},
       expected({{0, 1500, "one", std::nullopt}, {3000, 4200, "two", std::nullopt}}, {}, "CPU")},
      {"the text alone",
       {.backend = "Vulkan0", .text = "just text"},
       expected({{0, DURATION_MS, "just text", std::nullopt}}, {}, "GPU")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_back(c.printed);
    EXPECT_EQ(read.segments, c.read.segments);
    EXPECT_EQ(read.words, c.read.words);
    EXPECT_EQ(read.backend, c.read.backend);
    EXPECT_EQ(read.language, c.read.language);
  }
}

// The words printed while the program recognises come before the output and are left out of it, also
// words that hold a section's key ("context:" holds "text:"); each reads back as the word it prints.
TEST(TranscribeCliOutput, WordsPrintedAsTheyAreRecognisedStayOutOfTheSections) {
  const Transcript whole{
      .backend = "CPU",
      .text = "in this context: words:",
      .words = {{0, 300, "in"}, {300, 600, "this"}, {600, 1500, "context:"}, {3723004, 3723450, "words:"}}};
  std::string printed;
  for (const auto& word : whole.words) printed += printed_word_line(word);
  EXPECT_EQ(asr::parse_transcribe_output(printed + transcript_output(whole), "en", DURATION_MS),
            read_back(whole));
  std::vector<storage::Segment> words;
  for (const auto line : asr::text_lines(printed)) words.push_back(*asr::printed_segment(line));
  EXPECT_EQ(words.back(), (storage::Segment{3723004, 3723450, "words:", std::nullopt}));
  EXPECT_EQ(words.at(2).text, "context:");
}

// A long recording is cut in the middle of the quietest stretch near each window's end; a short rest, or
// a recording with no quieter place than another, as the rule says.
TEST(TranscribeCliWindows, CutsInTheQuietestStretchNearTheWindowsEnd) {
  namespace t = engines::transcribe;
  const size_t second = 1000 * t::SAMPLES_PER_MS;
  std::vector<float> loud(130 * second, 0.5f);
  // Quiet from 52 s to 53 s in the first window, and again in the second one (from start 52.5 s).
  std::fill(loud.begin() + 52 * second, loud.begin() + 53 * second, 0.0f);
  std::fill(loud.begin() + 100 * second, loud.begin() + 101 * second, 0.0f);
  const size_t first_end = t::window_end(loud, 0);
  EXPECT_GE(first_end, 52 * second);
  EXPECT_LE(first_end, 53 * second);
  EXPECT_EQ(first_end % t::FRAME_SAMPLES, 0u);
  const size_t second_end = t::window_end(loud, first_end);
  EXPECT_GE(second_end, 100 * second);
  EXPECT_LE(second_end, 101 * second);
  EXPECT_EQ(t::window_end(loud, second_end), loud.size()) << "the rest fits one window";

  const std::vector<float> even(61 * second, 0.25f);
  const size_t start = 7 * t::SAMPLES_PER_MS;  // an offset of 7 ms: the cut stays on a frame edge from it
  EXPECT_EQ(t::window_end(even, start),
            start + t::WINDOW_SAMPLES - t::SEARCH_SAMPLES + t::QUIET_FRAMES / 2 * t::FRAME_SAMPLES);
  EXPECT_EQ(t::window_end(even, even.size()), even.size());
  EXPECT_EQ(t::window_end(std::vector<float>(t::WINDOW_SAMPLES, 0.1f), 0), t::WINDOW_SAMPLES);
}

}  // namespace
}  // namespace zaltrin::test
