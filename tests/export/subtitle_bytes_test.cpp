// The SRT and WebVTT bytes of generated transcripts, held by checksum: a change to how the cues are cut,
// timed or written that changes a single byte of a file shows here, for every case at once. Mixed speech
// of two languages, three speakers, names users give, markup, white space of every kind, ill-formed UTF-8,
// fast and crowded speech and segments stored out of order.
//
// Where a change of output is meant, the failure prints the new checksums for the table.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "export/labels.h"
#include "export/subtitle_cues.h"
#include "export/subtitles.h"
#include "subtitle_fixtures.h"

namespace zaltrin::exports {
namespace {

using storage::Segment;

// 64-bit FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^64. Empty
// input gives the starting value.
uint64_t fnv1a(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Without the cast a byte from 0x80 up would be sign-extended where char is signed, and
    // Cyrillic text would hash differently from platform to platform.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// A xorshift generator of its own, since the standard library's distributions may give other
// numbers on another implementation, and the checksums need the same transcripts everywhere.
class Random {
 public:
  // The state must not be zero, for a xorshift state of zero stays zero; the added 1 keeps seed 0
  // usable.
  explicit Random(uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ULL + 1) {}
  // Gives 0 to bound - 1; bound must not be zero. Each call moves the state on, so adding,
  // dropping or reordering a call changes everything generated after it.
  uint64_t below(uint64_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_ % bound;
  }

 private:
  uint64_t state_;
};

// Speech in the export benchmark's form: 4 to 22 words a segment, 3 speakers at random, some pauses.
std::vector<Segment> mixed_speech(size_t count) {
  static constexpr std::array<const char*, 27> WORDS = {
      "we",       "should", "look",     "at",     "the",    "quarterly", "numbers", "before",  "meeting",
      "Monday,",  "report", "budget.",  "бюджет", "на",     "следующий", "квартал", "обсудим", "после",
      "встречи.", "и",      "команда,", "продаж", "hiring", "is",        "slow",    "point?",  "Yes.",
  };
  Random random(7);
  std::vector<Segment> segments;
  int64_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    // below(19) gives 0 to 18, hence 4 to 22 words.
    const size_t length = 4 + random.below(19);
    std::string text;
    for (size_t w = 0; w < length; ++w) {
      if (w > 0) text += ' ';
      text += WORDS[random.below(WORDS.size())];
    }
    const auto span = static_cast<int64_t>(length) * 330;
    // Braces evaluate their items from left to right, so the speaker is drawn after the words and
    // before the pause.
    segments.push_back({at, at + span, std::move(text), fmt::format("speaker_{:02}", random.below(3))});
    // One pause in five is 900 ms, the others 120 ms.
    at += span + (random.below(5) == 0 ? 900 : 120);
  }
  return segments;
}

// Speech with everything a transcript may hold, at the pace the seed picks.
std::vector<Segment> odd_speech(uint64_t seed, size_t count) {
  static constexpr std::array<const char*, 40> WORDS = {
      "we",          "should",
      "look",        "at",
      "the",         "quarterly",
      "numbers,",    "before",
      "Monday.",     "бюджет",
      "на",          "квартал;",
      "встречи.",    "«цитата»",
      "(aside)",     "end.\"",
      "done!",       "so…",
      "你好。",      "好，",
      "x-->y",       "--->",
      "<b>bold</b>", "a<b",
      "c>d",         "{laughs}",
      "{\\an8}",     "a\\Nb",
      "\\h",         "a&b",
      "&amp;",       "5>3",
      "caf\xc3",     "\xff\xfe",
      "naïve",       "😀",
      "-",           "Supercalifragilisticexpialidocious-and-more-of-it",
      "why?»",       "Да.",
  };
  // The plain blank stands here three times, so it is drawn three times in seven.
  static constexpr std::array<const char*, 7> BLANKS = {" ", " ", " ", "  ", "\t", "\n", "\u00a0"};
  // The first three must stay the numbered labels: the speaker draw below limits itself to them
  // two times in three.
  static constexpr std::array<const char*, 9> SPEAKERS = {
      "speaker_00",
      "speaker_01",
      "speaker_02",
      "Anna  Petrova",
      "Tom & Jerry",
      "<Jerry>",
      "Anna Maria Konstantinopolskaya-Rimskaya Korsakova Supercalifragilisticexpialidociousness",
      "",
      "speaker_\xff"};
  Random random(seed);
  // Seeds 3 and 6 speak at 40 ms a word, seeds 1, 4 and 7 at 330, seeds 2, 5 and 8 at 120.
  const int64_t ms_per_word = seed % 3 == 0 ? 40 : seed % 3 == 1 ? 330 : 120;
  std::vector<Segment> segments;
  // Seeds 4 and 8 start at 99 hours, the others at zero.
  int64_t at = seed % 4 == 0 ? 99 * int64_t{3'600'000} : 0;
  for (size_t i = 0; i < count; ++i) {
    // One segment in eight has 1 to 3 words, the others 4 to 43.
    const size_t length = random.below(8) == 0 ? 1 + random.below(3) : 4 + random.below(40);
    std::string text = random.below(10) == 0 ? " " : "";
    for (size_t w = 0; w < length; ++w) {
      if (w > 0) text += BLANKS[random.below(BLANKS.size())];
      text += WORDS[random.below(WORDS.size())];
    }
    // The text is replaced only after its words are drawn, and the span below still follows the
    // drawn length, so a silent segment can last for many seconds.
    if (random.below(20) == 0) text = random.below(2) == 0 ? "" : " \u3000 ";
    // The factor 0, 1 or 2 gives segments of no length, at the seed's pace, or at half its speed.
    const auto span = static_cast<int64_t>(length) * ms_per_word * static_cast<int64_t>(random.below(3));
    std::optional<std::string> speaker;
    // One segment in eight keeps no speaker at all, which is a different case from the empty name
    // in the list.
    if (random.below(8) != 0) speaker = SPEAKERS[random.below(random.below(3) == 0 ? SPEAKERS.size() : 3)];
    // Only this segment moves back; the running time stays, so later ones keep their places. At
    // time zero the start becomes -500.
    const int64_t start = random.below(15) == 0 ? at - 500 : at;  // now and then stored out of order
    segments.push_back({start, start + span, std::move(text), speaker});
    at += span + static_cast<int64_t>(random.below(4)) * 60;
  }
  return segments;
}

struct Bytes {
  std::string name;
  uint64_t srt;
  uint64_t vtt;
};

// The order of the cases is part of the result: the test compares them with its table by position.
std::vector<Bytes> checksums() {
  std::vector<std::pair<std::string, std::vector<Segment>>> cases;
  for (auto& c : test::subtitle_cases()) cases.emplace_back(c.name, std::move(c.segments));
  cases.emplace_back("mixed speech", mixed_speech(2000));
  for (uint64_t seed = 1; seed <= 8; ++seed)
    cases.emplace_back(fmt::format("odd {}", seed), odd_speech(seed, 300));
  std::vector<Bytes> sums;
  for (const auto& [name, segments] : cases) {
    // The number of cases done so far picks the language, English for the first, Russian for the
    // second and so on. A case put in the middle flips the labels of all after it and can change
    // their checksums.
    const ExportLabels& labels = sums.size() % 2 == 0 ? ENGLISH_LABELS : RUSSIAN_LABELS;
    // Each format needs its own cue sheet: a name in the text takes up room and reading time, a
    // voice does not, so the cuts and times may differ.
    const std::string srt = srt_text(build_cue_sheet(segments, labels, SpeakerName::InText));
    const std::string vtt = webvtt_text(build_cue_sheet(segments, labels, SpeakerName::AsVoice));
    // The cues one by one read the same.
    EXPECT_EQ(srt_text(build_cues(segments, labels, SpeakerName::InText)), srt) << name;
    EXPECT_EQ(webvtt_text(build_cues(segments, labels, SpeakerName::AsVoice)), vtt) << name;
    sums.push_back({name, fnv1a(srt), fnv1a(vtt)});
  }
  return sums;
}

TEST(SubtitleBytes, GeneratedTranscriptsKeepTheirBytes) {
  const std::vector<Bytes> expected = {
      {"long segments", 0xeb9baff70f1eed58, 0x8d97ce44e8ff9150},
      {"one-word segments", 0x61d3d08c4c1e555e, 0x0293ff73cf6c364e},
      {"3-hour times", 0x221c32895fefeb47, 0xab2d9d3fa23355cc},
      {"speakers", 0x8bb409d8cbd8757b, 0x0e4beb28d58a25e5},
      {"markup characters", 0x7676134b832e7aa6, 0xb2c34cbea24fa101},
      {"empty text", 0xbe6d5277c049f603, 0xcb35ee1f1dca17d8},
      {"crowded cues", 0x815b5e2a6aaf3b73, 0x53733ae2898672dc},
      {"fast speech and long words", 0xc71f774a932c97ff, 0xeb8627361bf32c3f},
      {"names longer than a line", 0x896d0c4c8e7774bf, 0xf57d80084135f3f1},
      {"markup readers know", 0x9d48f62e26189ad2, 0xe3941b8425de6b19},
      {"200 one-word segments 100 ms apart", 0x36260b946cf928b3, 0x6aabaa2fdcf4afd1},
      {"400 replies", 0xd8aa058de4d79d02, 0xea2613dda66dbf17},
      {"500 short segments", 0xa0ba7f9e49d31959, 0xe686b0445df034e8},
      {"ill-formed UTF-8", 0x0de27ca9e01f8d08, 0x98f3ed7ff54c21af},
      {"mixed speech", 0x36cc36de9e41f19b, 0x60f352b9b0704a12},
      {"odd 1", 0x0d075ba8238baf89, 0x7484ace6f484202b},
      {"odd 2", 0x206ed5dcba9f1553, 0x89542664ea0b6b85},
      {"odd 3", 0x22315692b066dc70, 0x2fc7a3b196a9352b},
      {"odd 4", 0x39c68bac38f2dfe1, 0x18594a2bc505e43a},
      {"odd 5", 0x886f5c475e246a99, 0xa275504ceb105a1c},
      {"odd 6", 0x7f287c7950f318f5, 0x2923de933ea03208},
      {"odd 7", 0x3be067d1e1148d43, 0x930a33c0ed882292},
      {"odd 8", 0x722bb4a947e112c0, 0x58cdafad817edcf9},
  };
  const std::vector<Bytes> actual = checksums();
  // The table is built before any comparison, so that a wrong number of cases can print it too.
  // The 16 digits keep leading zeros, as in 0x0293ff73cf6c364e.
  std::string table;
  for (const auto& sum : actual)
    table += fmt::format("      {{\"{}\", 0x{:016x}, 0x{:016x}}},\n", sum.name, sum.srt, sum.vtt);
  // Stops the test here, as the loop below indexes both lists by one counter.
  ASSERT_EQ(actual.size(), expected.size()) << table;
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].srt, expected[i].srt) << actual[i].name << " (SRT)";
    EXPECT_EQ(actual[i].vtt, expected[i].vtt) << actual[i].name << " (WebVTT)";
  }
  // This also sees failures recorded inside checksums(), so the table is printed too when the two
  // ways of building cues disagree.
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "the checksums now:\n" << table;
}

}  // namespace
}  // namespace zaltrin::exports
