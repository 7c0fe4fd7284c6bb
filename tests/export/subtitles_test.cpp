/*
 * Checks the cues in two ways. A small model of its own turns the segments into the words that
 * must appear, in order, and a cursor walks through them line by line while each cue's speaker and
 * times are held to the rules; this works for any transcript. Fixed examples then pin down exact
 * cuts, times and file text. The model leans on the exporter's own display names and word
 * splitting, so only the fixed examples would show a mistake in those.
 */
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
// speaker's name where SRT begins a turn with it, the name's words as words.
struct Token {
  std::string text;
  size_t segment;  // its index in the stored list
  // Only a word of a name may appear shortened; a spoken word must appear whole.
  bool name = false;
};

// The tokens stand in spoken order, the names in stored order, so a token's segment index leads to
// its name.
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
    // Joining the words again turns "Anna  Petrova" into "Anna Petrova". A name without words
    // counts as no name.
    expected.names.push_back(
        name_words.empty() ? std::nullopt : std::optional(fmt::format("{}", fmt::join(name_words, " "))));
  }
  std::vector<size_t> order(segments.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes, not segments, so that tokens keep pointing at the stored list. It must be
  // stable, as segments with equal starts keep their stored order: starts of 1000, 1000 and 900
  // give the order 2, 0, 1.
  std::ranges::stable_sort(order, {}, [&](size_t i) { return segments[i].start_ms; });
  // Null means nobody has spoken yet, which differs from a last speaker without a label. It points
  // into the caller's list, which does not change here.
  const std::optional<std::string>* last_speaker = nullptr;
  for (const size_t i : order) {
    const std::string text = util::utf8_lossy(segments[i].text);
    const auto words = util::split_whitespace(text);
    // Skipped before the last speaker is updated, so a silent segment between two of Anna's does
    // not make her second one a new turn.
    if (words.empty()) continue;
    const bool turn = !last_speaker || *last_speaker != segments[i].speaker;
    last_speaker = &segments[i].speaker;
    // A turn without a name adds no token but has already replaced the last speaker, so whoever
    // spoke before it is named again afterwards.
    if (how == SpeakerName::InText && turn && expected.names[i]) {
      const auto name_words = util::split_whitespace(*expected.names[i]);
      for (size_t w = 0; w < name_words.size(); ++w) {
        // The colon belongs to the last word of the name: "Anna", then "Petrova:".
        const std::string colon = w + 1 == name_words.size() ? ":" : "";
        expected.tokens.push_back({std::string(name_words[w]) + colon, i, true});
      }
    }
    for (const auto word : words) expected.tokens.push_back({std::string(word), i});
  }
  return expected;
}

// A word of the line is the next expected one; a name's word longer than a line may be shortened to a
// line's length with "…" (before its colon).
bool same_word(const Token& expected, std::string_view shown) {
  if (shown == expected.text) return true;
  // A shortened word must fill the line exactly; one cut shorter than that is refused.
  if (!expected.name || util::char_count(shown) != CUE_LINE_CHARS) return false;
  const bool colon = shown.ends_with(":");
  const std::string_view kept = shown.substr(0, shown.size() - (colon ? 1 : 0));
  // For 49 N and a colon the line shows 40 N, "…" and ":", 42 characters in all. Without the colon
  // and the ellipsis, the 40 N left must begin the full name. The ellipsis is cut off by its size
  // because it takes several bytes.
  return kept.ends_with("…") && colon == expected.text.ends_with(":") &&
         expected.text.starts_with(kept.substr(0, kept.size() - std::string_view("…").size()));
}

// Takes the tokens that make up the line from the expected stream; the number taken, 0 when the line is
// not the next tokens joined by blanks.
size_t take_line(const std::vector<Token>& tokens, size_t& next, std::string_view line) {
  const size_t first = next;
  for (const auto word : util::split_whitespace(line)) {
    // A mismatch returns with the cursor already moved past the words that did match, so the
    // caller must stop, as it does with its assertion.
    if (next == tokens.size() || !same_word(tokens[next], word)) return 0;
    ++next;
  }
  // A line without words also gives 0 and so fails in the caller.
  return next - first;
}

std::vector<std::string> lines_of(const Cue& cue) {
  std::vector<std::string> lines;
  // Text without a line break gives one line, and a break at the end gives an empty last line,
  // which later fails as a line without words.
  for (size_t start = 0;;) {
    const size_t end = cue.text.find('\n', start);
    lines.push_back(cue.text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Every rule of the subtitle exports, over every cue: the lines, the words in order, one speaker a cue or
// a dialogue line, and the times: none shown before its speech or after its first words were spoken.
void expect_within_rules(const std::vector<Segment>& segments, SpeakerName how) {
  const auto cues = build_cues(segments, ENGLISH_LABELS, how);
  const Expected expected = expected_tokens(segments, how);
  // With nothing said there are no tokens to walk, and exactly one cue with the no-speech text
  // must stand in.
  if (expected.tokens.empty()) {
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].text, ENGLISH_LABELS.no_speech);
    return;
  }
  // Runs on across all cues and is never reset, so a word lost, repeated or swapped between two
  // cues fails at once.
  size_t next = 0;
  for (size_t i = 0; i < cues.size(); ++i) {
    const Cue& cue = cues[i];
    SCOPED_TRACE(fmt::format("cue {} [{}, {}] {}", i + 1, cue.start_ms, cue.end_ms, cue.text));
    const auto lines = lines_of(cue);
    ASSERT_TRUE(lines.size() == 1 || lines.size() == CUE_MAX_LINES);
    // The second speaker run is read below without a further check, so a dialogue cue must have
    // its two lines.
    ASSERT_TRUE(!cue.dialogue || lines.size() == 2);
    const size_t first_token = next;
    std::vector<std::pair<size_t, size_t>> speaker_runs;  // token ranges of one speaker each
    size_t chars = 0;
    for (const auto& line : lines) {
      std::string_view words = line;
      if (cue.dialogue) {
        ASSERT_TRUE(words.starts_with(CUE_DIALOGUE_DASH)) << line;
        // The dash is no word of the transcript, but it still counts in the line's width and
        // reading time below, which use the whole line.
        words.remove_prefix(CUE_DIALOGUE_DASH.size());
      }
      const size_t line_start = next;
      const size_t taken = take_line(expected.tokens, next, words);
      ASSERT_GT(taken, 0u) << "not the transcript's next words: " << line;
      // Only a single word may be wider than a line, since there is no blank to break it at.
      EXPECT_TRUE(util::char_count(line) <= CUE_LINE_CHARS || taken == 1) << line;
      chars += util::char_count(line);
      // Each line of a dialogue cue opens a run of its own, while the second line of an ordinary
      // cue extends the first run. Thus an ordinary cue must have one speaker throughout, and a
      // dialogue cue one for each line.
      if (cue.dialogue || speaker_runs.empty()) speaker_runs.emplace_back(line_start, next);
      speaker_runs.back().second = next;
    }
    std::vector<std::optional<std::string>> voices;
    for (const auto& [a, b] : speaker_runs) {
      const size_t segment = expected.tokens[a].segment;
      // Compares the stored speakers, not the names shown.
      for (size_t t = a; t < b; ++t)
        EXPECT_EQ(segments[expected.tokens[t].segment].speaker, segments[segment].speaker) << "two speakers";
      voices.push_back(how == SpeakerName::AsVoice ? expected.names[segment] : std::nullopt);
    }
    if (cue.dialogue) {
      EXPECT_NE(segments[expected.tokens[speaker_runs[0].first].segment].speaker,
                segments[expected.tokens[speaker_runs[1].first].segment].speaker);
      EXPECT_EQ(cue.reply_voice, voices[1]);
    }
    EXPECT_EQ(cue.voice, voices[0]);

    // The segment of the cue's first word sets the limits for its start, even when the cue goes on
    // into later segments.
    const Segment& first = segments[expected.tokens[first_token].segment];
    const int64_t shown_ms = cue.end_ms - cue.start_ms;
    EXPECT_GE(cue.start_ms, std::max<int64_t>(0, first.start_ms)) << "shown before its speech";
    // The earliest start the cue before allows: it must show for at least a frame and leave the
    // gap. With 40 and 80 ms, as in the timing cases below, a cue at 1000 lets the next one start
    // at 1120.
    const int64_t crowded_start = i > 0 ? cues[i - 1].start_ms + CUE_FRAME_MS + CUE_GAP_MS : 0;
    // The latest of these limits counts. The segment's start is among them for a segment whose end
    // is not after its start, and zero for speech before the recording began.
    EXPECT_LE(cue.start_ms, std::max({first.end_ms, first.start_ms, crowded_start, int64_t{0}}))
        << "shown after its first words were spoken";
    EXPECT_GE(shown_ms, CUE_FRAME_MS);
    EXPECT_LE(shown_ms, CUE_MAX_MS);
    // True when the next cue follows after exactly the gap, so this one could not have shown
    // longer. That excuses it from the minimum and from the reading time. The last cue has no such
    // excuse.
    bool took_all_there_is = false;
    if (i + 1 < cues.size()) {
      EXPECT_GE(cues[i + 1].start_ms - cue.end_ms, CUE_GAP_MS) << "no gap to the next cue";
      took_all_there_is = cues[i + 1].start_ms - cue.end_ms == CUE_GAP_MS;
    }
    EXPECT_TRUE(shown_ms >= CUE_MIN_MS || took_all_there_is) << "too short";
    const auto reading_ms = static_cast<int64_t>(chars) * CUE_MS_PER_CHAR;
    EXPECT_TRUE(shown_ms >= reading_ms || shown_ms == CUE_MAX_MS || took_all_there_is) << "read too fast";
  }
  // Catches words left over after the last cue, which the walk itself cannot notice.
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

// Fast speech does not leave the cues behind: short neighbours share cues, and the last cue shows while
// the last words are spoken.
TEST(SubtitleCues, FastDialogueKeepsUpWithTheSpeech) {
  for (const auto& c : fast_dialogue_cases()) {
    for (const SpeakerName how : {SpeakerName::InText, SpeakerName::AsVoice}) {
      SCOPED_TRACE(c.name);
      const auto cues = build_cues(c.segments, ENGLISH_LABELS, how);
      // At least two segments a cue on average: the 200 single words may take no more than 100
      // cues.
      EXPECT_LE(cues.size(), c.segments.size() / 2);
      // Together with the next check this makes the last cue be on screen when the last segment
      // ends, so delays have not added up.
      EXPECT_LE(cues.back().start_ms, c.segments.back().end_ms);
      EXPECT_GE(cues.back().end_ms, c.segments.back().end_ms);
    }
  }
}

// A long text cut at each place where a word ends gives many transcripts to hold to the rules.
TEST(SubtitleCues, TheRulesHoldForEveryLengthAndSpan) {
  // 20 lengths from 1 to 58 words in 5 spans make 100 transcripts, from no time at all to 90 s for
  // one word.
  for (size_t words = 1; words <= 60; words += 3) {
    for (const int64_t span_ms : {0, 400, 3000, 20'000, 90'000}) {
      SCOPED_TRACE(fmt::format("{} words in {} ms", words, span_ms));
      // Another speaker follows after 100 ms, so each text is also tried with a close neighbour
      // that limits its last cue.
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
  // Names are in the text here, so they count towards the width: "- Boris: Yes. Now." holds two
  // segments and one name, while the longer reply of Boris does not fit on a dialogue line and
  // gets its own cue. The two cases over 7 s differ in that only the text of two lines is cut; a
  // single line stays whole.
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
      {"a name longer than a line breaks between its words",
       {{0, 3000, "Yes, that is right.", "Anna Maria Konstantinopolskaya-Rimskaya Korsakova"}},
       {{"Anna Maria Konstantinopolskaya-Rimskaya", "Korsakova: Yes, that is right."}}},
      {"a word of a name longer than a line is shortened",
       {{0, 3000, "Yes.", std::string(49, 'N')}},
       {{std::string(40, 'N') + "…:", "Yes."}}},
      {"short neighbours of two speakers make a dialogue cue",
       {{0, 400, "Are you coming?", "Anna"}, {500, 800, "Yes.", "Boris"}, {850, 1000, "Now.", "Boris"}},
       {{"- Anna: Are you coming?", "- Boris: Yes. Now."}}},
      {"short neighbours of one speaker share a cue",
       {{0, 100, "One", {}}, {100, 200, "two", {}}, {200, 300, "three.", {}}},
       {{"One two three."}}},
      {"a neighbour too long for the cue starts its own",
       {{0, 300, "Yes.", "Anna"},
        {400, 3000, "We should look at the quarterly numbers before Monday.", "Boris"}},
       {{"Anna: Yes."}, {"Boris: We should look at the", "quarterly numbers before Monday."}}},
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

// 44 characters: too wide for a line of a dialogue cue.
constexpr const char* LONG_LINE = "We should look at the quarterly numbers today";

// The times are the start and end of each cue in milliseconds. A segment with {} as its speaker
// has none.
struct TimingCase {
  const char* what;
  std::vector<Segment> segments;
  std::vector<std::pair<int64_t, int64_t>> times;
};

TEST(SubtitleCues, Timing) {
  // The numbers follow from 50 ms a character, a minimum of 833 ms and a gap of 80 ms. "Short
  // words here, read on." has 26 characters, so it needs 1300 ms and runs from 1000 to 2300. The
  // first long line would need 2200 ms, but the next cue starts at 600, so it ends at 520.
  const TimingCase cases[] = {
      {"a cue runs on until its characters can be read",
       {{1000, 1500, "Short words here, read on.", {}}},
       {{1000, 2300}}},
      {"at least 0.833 s", {{0, 300, "Да.", {}}}, {{0, 833}}},
      {"as long as its speech", {{0, 5000, "Да.", {}}}, {{0, 5000}}},
      {"not past 7 s", {{0, 9000, "Да.", {}}}, {{0, 7000}}},
      {"short neighbours share a cue", {{0, 300, "Да.", {}}, {600, 900, "Нет.", {}}}, {{0, 900}}},
      {"a cue that cannot get its minimum takes what time there is",
       {{0, 300, LONG_LINE, "speaker_00"}, {600, 900, LONG_LINE, "speaker_01"}},
       {{0, 520}, {600, 2800}}},
      {"overlapping speech: the first gives way",
       {{0, 2000, "One.", {}}, {1000, 3000, "Two.", {}}},
       {{0, 920}, {1000, 3000}}},
      {"a later cue waits for the cue before to show 200 ms while its words are spoken",
       {{0, 100, LONG_LINE, "speaker_00"}, {50, 3000, LONG_LINE, "speaker_01"}},
       {{0, 200}, {280, 3000}}},
      {"speech stored at one instant: a frame each",
       {{1000, 1000, LONG_LINE, "speaker_00"}, {1000, 1000, LONG_LINE, "speaker_01"}},
       {{1000, 1040}, {1120, 3320}}},
      {"a segment's time shared by characters",
       {{0, 10'000, "First part of it, then the second part, which runs on.", {}}},
       {{0, 3192}, {3272, 10'000}}},
      {"times before the start count from it",
       {{-800, -100, "Early.", {}}, {-50, 2000, "Then.", {}}},
       {{0, 2000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<int64_t, int64_t>> times;
    // Names as voices keep the speakers' names out of the character counts, so the times depend on
    // the spoken text alone.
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
  // The label language changes only the numbered speaker, to "Спикер 1"; the given name stays
  // "Anna".
  EXPECT_EQ(webvtt_text(build_cues(segments, RUSSIAN_LABELS, SpeakerName::AsVoice)),
            "WEBVTT\n\n"
            "00:00:00.000 --> 00:00:02.000\n<v Спикер 1>Hello.\n\n"
            "00:00:12.500 --> 00:00:13.500\n<v Anna>Hi.\n\n");
}

TEST(SubtitleText, NamesOnlyAtTurnsInSrtAndOnEveryCueInWebVtt) {
  // The third segment has no speaker, so the fourth is a new turn in SRT although the same person
  // spoke last by name. WebVTT has to name the voice on each cue, as a voice tag does not reach
  // into the next one.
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

// What SRT's readers would take as markup is written in full-width forms, only where they would; WebVTT
// escapes its text, and writes a voice's name so that FFmpeg finds the end of its tag.
TEST(SubtitleText, MarkupShowsAsTextAndNoCueHoldsAnArrow) {
  // In the first case the arrow is replaced as a whole, so no '>' is left to close the '<', which
  // stays. In the second there is one, and the '<' changes. Likewise a brace changes only when a
  // closing one follows, and a backslash only before N or h.
  const std::pair<const char*, const char*> srt_cases[] = {
      {"a < b & c --> d", "a < b & c → d"},
      {"a < b & c > d", "a ＜ b & c > d"},
      {"<font color=\"red\">12</font>", "＜font color=\"red\">12＜/font>"},
      {"{\\an8} up {laughs}", "｛\\an8} up ｛laughs}"},
      {"{ alone and \\ a\\Nb \\h", "{ alone and \\ a＼Nb ＼h"},
  };
  // The text is passed as an argument, so its braces are not read as format fields. 3 s is longer
  // than any of these texts needs, so the end time is the same for all.
  for (const auto& [text, shown] : srt_cases) {
    EXPECT_EQ(srt_text(build_cues({{0, 3000, text, {}}}, ENGLISH_LABELS, SpeakerName::InText)),
              fmt::format("1\n00:00:00,000 --> 00:00:03,000\n{}\n\n", shown));
  }
  const std::vector<Segment> segments = {{0, 3000, "a < b & c --> d", "Tom & <Jerry>"}};
  EXPECT_EQ(srt_text(build_cues(segments, ENGLISH_LABELS, SpeakerName::InText)),
            "1\n00:00:00,000 --> 00:00:03,000\nTom & ＜Jerry>: a < b & c → d\n\n");
  // In the name '&' and '>' change but '<' stays, while the text uses entities for all three,
  // which also breaks up the arrow.
  EXPECT_EQ(webvtt_text(build_cues(segments, ENGLISH_LABELS, SpeakerName::AsVoice)),
            "WEBVTT\n\n00:00:00.000 --> 00:00:03.000\n<v Tom ＆ <Jerry＞>a &lt; b &amp; c --&gt; d\n\n");
}

// The same speech ends at different times in the two formats. With names in the text the lines
// have 15 and 13 characters, 28 × 50 = 1400 ms; without them 9 and 6, or 750 ms, which the minimum
// raises to 833. Two voices in one cue also need closing tags, which a cue of one voice goes
// without.
TEST(SubtitleText, DialogueCueLinesInTheirSpeakersVoices) {
  const std::vector<Segment> segments = {{0, 400, "Coming?", "Anna"}, {500, 800, "Yes.", "Boris"}};
  EXPECT_EQ(srt_text(build_cues(segments, ENGLISH_LABELS, SpeakerName::InText)),
            "1\n00:00:00,000 --> 00:00:01,400\n- Anna: Coming?\n- Boris: Yes.\n\n");
  EXPECT_EQ(webvtt_text(build_cues(segments, ENGLISH_LABELS, SpeakerName::AsVoice)),
            "WEBVTT\n\n00:00:00.000 --> 00:00:00.833\n<v Anna>- Coming?</v>\n<v Boris>- Yes.</v>\n\n");
}

// A file without cues is one that FFmpeg refuses: nothing said shows the no-speech text.
TEST(SubtitleText, NoSpeechShowsTheNoSpeechText) {
  // The blank text counts as nothing said, and its speaker must not appear either.
  const std::vector<Segment> segments = {{0, 1000, " ", "speaker_00"}};
  EXPECT_EQ(srt_text(build_cues(segments, ENGLISH_LABELS, SpeakerName::InText)),
            "1\n00:00:00,000 --> 00:00:01,000\nNo speech recognized\n\n");
  // Without segments the cue starts at zero and lasts its reading time: 18 characters × 50 ms =
  // 900 ms.
  EXPECT_EQ(webvtt_text(build_cues({}, RUSSIAN_LABELS, SpeakerName::AsVoice)),
            "WEBVTT\n\n00:00:00.000 --> 00:00:00.900\nРечь не распознана\n\n");
}

// Hours take at least two digits and are not wrapped at a day or at 100; the separator before the
// milliseconds is the caller's choice.
TEST(SubtitleText, Clock) {
  EXPECT_EQ(subtitle_clock(0, ','), "00:00:00,000");
  EXPECT_EQ(subtitle_clock(59'999, '.'), "00:00:59.999");
  EXPECT_EQ(subtitle_clock(3 * 3'600'000 + 5'007, ','), "03:00:05,007");
  EXPECT_EQ(subtitle_clock(123 * 3'600'000 + 61'000, '.'), "123:01:01.000");
}

// The clocks of a file are written one after another, each minute's hours and minutes kept for the next:
// clocks a millisecond across a minute, hours apart at one minute, and back in time.
TEST(SubtitleText, ClocksOneAfterAnother) {
  // These cues are made by hand, since build_cues would not give times that overlap or run
  // backwards. The second starts and ends in minute 1 but 120 hours apart, so an hour kept from
  // the clock before would show as a wrong one.
  const std::vector<Cue> cues = {
      {59'999, 60'000, "a"}, {3 * 3'600'000 + 60'500, 123 * 3'600'000 + 60'500, "b"}, {0, 59'000, "c"}};
  EXPECT_EQ(srt_text(cues),
            "1\n00:00:59,999 --> 00:01:00,000\na\n\n"
            "2\n03:01:00,500 --> 123:01:00,500\nb\n\n"
            "3\n00:00:00,000 --> 00:00:59,000\nc\n\n");
}

}  // namespace
}  // namespace zaltrin::exports
