// transcribe-cli and the application's GGUF runner are one pair: what the program prints must read back
// as the recognition the library gave it. A line printed where the reader does not expect it joins a
// section's last entry ("backend: Vulkan0" after the tokens once made the text "helloVulkan0").
#include <gtest/gtest.h>

#include "asr/transcribe_runner.h"
#include "transcribe/transcript_output.h"

namespace zaltrin::test {
namespace {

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

}  // namespace
}  // namespace zaltrin::test
