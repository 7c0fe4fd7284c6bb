#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "export/content.h"
#include "export/subtitle_cues.h"
#include "export/subtitles.h"
#include "export_fixtures.h"
#include "subtitle_fixtures.h"
#include "util/unicode_text.h"

namespace zaltrin::exports {
namespace {

using namespace exports::test;
using storage::Segment;

// What the cues must show, in order: each segment's words (ill-formed UTF-8 repaired), after its
// speaker's name where SRT begins a turn with it. The name is one token, however many words it has.
struct Token {
  std::string text;
  size_t segment;  // its index in the stored list
};

struct Expected {
  std::vector<Token> tokens;
  std::vector<std::optional<std::string>> names;  // by segment
};

Expected expected_tokens(const std::vector<Segment>& segments, SpeakerName how) {
  const SpeakerNames display = speaker_display_names(segments, ENGLISH_LABELS);
  Expected expected;
  for (const auto& segment : segments) {
    std::optional<std::string_view> shown;
    if (segment.speaker) shown = speaker_display_name(std::string_view(*segment.speaker), display);
    const std::string name = shown ? util::utf8_lossy(*shown) : std::string();
    const auto name_words = util::split_whitespace(name);
    expected.names.push_back(
        name_words.empty() ? std::nullopt : std::optional(fmt::format("{}", fmt::join(name_words, " "))));
  }
  std::vector<size_t> order(segments.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, {}, [&](size_t i) { return segments[i].start_ms; });
  const std::optional<std::string>* last_speaker = nullptr;
  for (const size_t i : order) {
    const std::string text = util::utf8_lossy(segments[i].text);
    const auto words = util::split_whitespace(text);
    if (words.empty()) continue;
    const bool turn = !last_speaker || *last_speaker != segments[i].speaker;
    last_speaker = &segments[i].speaker;
    if (how == SpeakerName::InText && turn && expected.names[i])
      expected.tokens.push_back({*expected.names[i] + ":", i});
    for (const auto word : words) expected.tokens.push_back({std::string(word), i});
  }
  return expected;
}

// Takes the tokens that make up the line from the expected stream; the number taken, 0 when the line is
// not the next tokens joined by blanks.
size_t take_line(const std::vector<Token>& tokens, size_t& next, const std::string& line) {
  std::string joined;
  const size_t first = next;
  while (next < tokens.size() && joined.size() < line.size()) {
    if (!joined.empty()) joined += ' ';
    joined += tokens[next++].text;
  }
  return joined == line ? next - first : 0;
}

std::vector<std::string> lines_of(const Cue& cue) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t end = cue.text.find('\n', start);
    lines.push_back(cue.text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Every rule of the subtitle exports, over every cue: the lines, the words in order, one segment (so one
// speaker) per cue, and the times.
void expect_within_rules(const std::vector<Segment>& segments, SpeakerName how) {
  const auto cues = build_cues(segments, ENGLISH_LABELS, how);
  const Expected expected = expected_tokens(segments, how);
  size_t next = 0;
  for (size_t i = 0; i < cues.size(); ++i) {
    const Cue& cue = cues[i];
    SCOPED_TRACE(fmt::format("cue {} [{}, {}] {}", i + 1, cue.start_ms, cue.end_ms, cue.text));
    const auto lines = lines_of(cue);
    ASSERT_TRUE(lines.size() == 1 || lines.size() == CUE_MAX_LINES);
    const size_t first_token = next;
    size_t chars = 0;
    for (const auto& line : lines) {
      const size_t taken = take_line(expected.tokens, next, line);
      ASSERT_GT(taken, 0u) << "not the transcript's next words: " << line;
      EXPECT_TRUE(util::char_count(line) <= CUE_LINE_CHARS || taken == 1) << line;
      chars += util::char_count(line);
    }
    const size_t segment = expected.tokens[first_token].segment;
    for (size_t t = first_token; t < next; ++t)
      EXPECT_EQ(expected.tokens[t].segment, segment) << "two segments";
    EXPECT_EQ(cue.voice, how == SpeakerName::AsVoice ? expected.names[segment] : std::nullopt);

    const int64_t shown_ms = cue.end_ms - cue.start_ms;
    EXPECT_GE(cue.start_ms, std::max<int64_t>(0, segments[segment].start_ms)) << "shown before its speech";
    EXPECT_GE(shown_ms, CUE_SHORTEST_MS);
    EXPECT_LE(shown_ms, CUE_MAX_MS);
    bool took_all_there_is = false;
    if (i + 1 < cues.size()) {
      EXPECT_GE(cues[i + 1].start_ms - cue.end_ms, CUE_GAP_MS) << "no gap to the next cue";
      took_all_there_is = cues[i + 1].start_ms - cue.end_ms == CUE_GAP_MS;
    }
    EXPECT_TRUE(shown_ms >= CUE_MIN_MS || took_all_there_is) << "too short";
    const auto reading_ms = static_cast<int64_t>(chars) * CUE_MS_PER_CHAR;
    EXPECT_TRUE(shown_ms >= reading_ms || shown_ms == CUE_MAX_MS || took_all_there_is) << "read too fast";
  }
  EXPECT_EQ(next, expected.tokens.size()) << "words missing from the cues";
}

TEST(SubtitleCues, EveryCueOfEveryTranscriptKeepsTheRules) {
  for (const auto& c : subtitle_cases()) {
    for (const SpeakerName how : {SpeakerName::InText, SpeakerName::AsVoice}) {
      SCOPED_TRACE(
          fmt::format("{}, names {}", c.name, how == SpeakerName::InText ? "in the text" : "as voices"));
      expect_within_rules(c.segments, how);
    }
  }
}

// A long text cut at each place where a word ends gives many transcripts to hold to the rules.
TEST(SubtitleCues, TheRulesHoldForEveryLengthAndSpan) {
  for (size_t words = 1; words <= 60; words += 3) {
    for (const int64_t span_ms : {0, 400, 3000, 20'000, 90'000}) {
      SCOPED_TRACE(fmt::format("{} words in {} ms", words, span_ms));
      expect_within_rules({{1000, 1000 + span_ms, speech(words), "speaker_00"},
                           {1000 + span_ms + 100, 1000 + span_ms + 600, "Next.", "speaker_01"}},
                          SpeakerName::InText);
    }
  }
}

struct CutCase {
  const char* what;
  std::vector<Segment> segments;
  std::vector<std::vector<std::string>> lines;  // of each cue
};

TEST(SubtitleCues, CutsAndBreaksFallAtSentenceEndsThenCommasThenBetweenWords) {
  const CutCase cases[] = {
      {"a sentence end cuts the cue",
       {{0, 6000, "The meeting starts at nine tomorrow. Please bring the quarterly report and your laptop.",
         std::nullopt}},
       {{"The meeting starts at nine tomorrow."}, {"Please bring the", "quarterly report and your laptop."}}},
      {"a comma cuts it where no sentence ends",
       {{0, 6000,
         "When the numbers come in on Monday morning, we will look at them together with the whole team",
         std::nullopt}},
       {{"When the numbers come", "in on Monday morning,"},
        {"we will look at them", "together with the whole team"}}},
      {"between words, as even as can be",
       {{0, 6000,
         "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen",
         std::nullopt}},
       {{"one two three four five", "six seven eight nine ten"},
        {"eleven twelve thirteen", "fourteen fifteen sixteen"}}},
      {"a line breaks after a sentence end, the top line no longer than needed",
       {{0, 3000, "Yes. Let us look at the numbers together now.", std::nullopt}},
       {{"Yes.", "Let us look at the numbers together now."}}},
      {"a word longer than a line stands alone",
       {{0, 3000, "see " + std::string(45, 'x') + " here", std::nullopt}},
       {{"see", std::string(45, 'x')}, {"here"}}},
      {"two lines spoken over more than 7 s are cut",
       {{0, 10'000, "First part of it, then the second part, which runs on.", std::nullopt}},
       {{"First part of it,"}, {"then the second part, which runs on."}}},
      {"one line spoken over more than 7 s is not",
       {{0, 60'000, "A minute for five words.", std::nullopt}},
       {{"A minute for five words."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> lines;
    for (const Cue& cue : build_cues(c.segments, ENGLISH_LABELS, SpeakerName::InText))
      lines.push_back(lines_of(cue));
    EXPECT_EQ(lines, c.lines);
  }
}

struct TimingCase {
  const char* what;
  std::vector<Segment> segments;
  std::vector<std::pair<int64_t, int64_t>> times;
};

TEST(SubtitleCues, Timing) {
  const TimingCase cases[] = {
      {"a cue runs on until its characters can be read",
       {{1000, 1500, "Short words here, read on.", {}}},
       {{1000, 2300}}},
      {"at least 0.833 s", {{0, 300, "Да.", {}}}, {{0, 833}}},
      {"as long as its speech", {{0, 5000, "Да.", {}}}, {{0, 5000}}},
      {"not past 7 s", {{0, 9000, "Да.", {}}}, {{0, 7000}}},
      {"what time there is before the next",
       {{0, 300, "Да.", {}}, {600, 900, "Нет.", {}}},
       {{0, 520}, {600, 1433}}},
      {"overlapping speech: the first gives way",
       {{0, 2000, "One.", {}}, {1000, 3000, "Two.", {}}},
       {{0, 920}, {1000, 3000}}},
      {"crowded speech: the later cue waits",
       {{1000, 1000, "One.", {}}, {1000, 1500, "Two.", {}}, {1010, 1020, "Three.", {}}},
       {{1000, 1200}, {1280, 1480}, {1560, 2393}}},
      {"a segment's time shared by characters",
       {{0, 10'000, "First part of it, then the second part, which runs on.", {}}},
       {{0, 3192}, {3272, 10'000}}},
      {"times before the start",
       {{-800, -100, "Early.", {}}, {-50, 2000, "Then.", {}}},
       {{0, 200}, {280, 2000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<int64_t, int64_t>> times;
    for (const Cue& cue : build_cues(c.segments, ENGLISH_LABELS, SpeakerName::AsVoice))
      times.emplace_back(cue.start_ms, cue.end_ms);
    EXPECT_EQ(times, c.times);
  }
}

TEST(SubtitleText, SrtAndWebVttOfTheWorkedExample) {
  const auto segments = two_paragraphs();
  EXPECT_EQ(srt_text(build_cues(segments, ENGLISH_LABELS, SpeakerName::InText)),
            "1\n00:00:00,000 --> 00:00:02,000\nSpeaker 1: Hello.\n\n"
            "2\n00:00:12,500 --> 00:00:13,500\nAnna: Hi.\n\n");
  EXPECT_EQ(webvtt_text(build_cues(segments, RUSSIAN_LABELS, SpeakerName::AsVoice)),
            "WEBVTT\n\n"
            "00:00:00.000 --> 00:00:02.000\n<v Спикер 1>Hello.\n\n"
            "00:00:12.500 --> 00:00:13.500\n<v Anna>Hi.\n\n");
}

TEST(SubtitleText, NamesOnlyAtTurnsInSrtAndOnEveryCueInWebVtt) {
  const std::vector<Segment> segments = {{0, 1000, "One.", "speaker_00"},
                                         {2000, 3000, "Two.", "speaker_00"},
                                         {4000, 5000, "Three.", std::nullopt},
                                         {6000, 7000, "Four.", "speaker_00"}};
  EXPECT_EQ(srt_text(build_cues(segments, ENGLISH_LABELS, SpeakerName::InText)),
            "1\n00:00:00,000 --> 00:00:01,000\nSpeaker 1: One.\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\nTwo.\n\n"
            "3\n00:00:04,000 --> 00:00:05,000\nThree.\n\n"
            "4\n00:00:06,000 --> 00:00:07,000\nSpeaker 1: Four.\n\n");
  EXPECT_EQ(webvtt_text(build_cues(segments, ENGLISH_LABELS, SpeakerName::AsVoice)),
            "WEBVTT\n\n"
            "00:00:00.000 --> 00:00:01.000\n<v Speaker 1>One.\n\n"
            "00:00:02.000 --> 00:00:03.000\n<v Speaker 1>Two.\n\n"
            "00:00:04.000 --> 00:00:05.000\nThree.\n\n"
            "00:00:06.000 --> 00:00:07.000\n<v Speaker 1>Four.\n\n");
}

TEST(SubtitleText, MarkupIsEscapedInWebVttAndNoCueHoldsAnArrow) {
  const std::vector<Segment> segments = {{0, 3000, "a < b & c --> d", "A<b>&"}};
  EXPECT_EQ(srt_text(build_cues(segments, ENGLISH_LABELS, SpeakerName::InText)),
            "1\n00:00:00,000 --> 00:00:03,000\nA<b>&: a < b & c → d\n\n");
  EXPECT_EQ(webvtt_text(build_cues(segments, ENGLISH_LABELS, SpeakerName::AsVoice)),
            "WEBVTT\n\n00:00:00.000 --> 00:00:03.000\n<v A&lt;b&gt;&amp;>a &lt; b &amp; c --&gt; d\n\n");
}

TEST(SubtitleText, NoSpeechGivesNoCues) {
  const std::vector<Segment> segments = {{0, 1000, " ", "speaker_00"}};
  EXPECT_EQ(srt_text(build_cues(segments, ENGLISH_LABELS, SpeakerName::InText)), "");
  EXPECT_EQ(webvtt_text(build_cues({}, ENGLISH_LABELS, SpeakerName::AsVoice)), "WEBVTT\n\n");
}

TEST(SubtitleText, Clock) {
  EXPECT_EQ(subtitle_clock(0, ','), "00:00:00,000");
  EXPECT_EQ(subtitle_clock(59'999, '.'), "00:00:59.999");
  EXPECT_EQ(subtitle_clock(3 * 3'600'000 + 5'007, ','), "03:00:05,007");
  EXPECT_EQ(subtitle_clock(123 * 3'600'000 + 61'000, '.'), "123:01:01.000");
}

}  // namespace
}  // namespace zaltrin::exports
