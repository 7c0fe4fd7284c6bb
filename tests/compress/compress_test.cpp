#include "compress/compress.h"

#include <gtest/gtest.h>

#include <random>

#include "compress/whole_matrix.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "util/unicode_text.h"

namespace zaltrin::compress {
namespace {

// A sentence of exactly `chars` characters: a word made of the letter, padded with "x", ending in ".".
std::string sentence(char letter, size_t chars) {
  std::string text = "S" + std::string(chars - 2, letter);
  for (size_t i = 10; i + 1 < chars; i += 10) text[i] = ' ';  // words of nine letters
  return text + ".";
}

// Sentences joined by two blanks: a selection joins them with one, so an unchanged text is visible.
std::string join(const std::vector<std::string>& sentences, const std::string& separator = "  ") {
  std::string text;
  for (const auto& s : sentences) text += (text.empty() ? "" : separator) + s;
  return text;
}

TEST(CompressTranscript, ShortTextsAndTextsOfFewSentencesComeBackUnchanged) {
  std::vector<std::string> seven;
  for (char c = 'a'; c < 'h'; ++c) seven.push_back(sentence(c, 120));
  const std::string long_seven = join(seven);
  ASSERT_GE(util::char_count(long_seven), 800u);
  EXPECT_EQ(compress_transcript(long_seven, "en"), long_seven);

  std::vector<std::string> eight = seven;
  eight.push_back(sentence('h', 120));
  EXPECT_NE(compress_transcript(join(eight), "en"), join(eight));

  // Twenty-one sentences, 799 characters (about 1500 bytes: Cyrillic letters count once).
  std::string short_text;
  for (int i = 0; i < 21; ++i) short_text += "Он сказал ещё несколько важных слов. ";
  while (util::char_count(short_text) < 799) short_text += "я";
  ASSERT_EQ(util::char_count(short_text), 799u);
  EXPECT_EQ(compress_transcript(short_text, "ru"), short_text);
  short_text += "я";
  EXPECT_NE(compress_transcript(short_text, "ru"), short_text);
}

TEST(CompressTranscript, SplitRulesAndShortSentenceMergeDecideTheSentenceCount) {
  // Seven sentences: none of these points, question marks or ellipses ends one.
  std::vector<std::string> seven = {
      "It cost 3.5 euros and so on. and then it went on with more words and more words here.",
      "Then somebody asked a question? no, nobody did, and the meeting just went on like before.",
      "He waited and waited... and then he spoke again about the weather and about the office.",
      "She said «yes.» and left the room without another word, and nobody followed her out.",
      "Prices rose by. 5 percent is what they said, but nobody could check that number then.",
      sentence('f', 200) + " Short one.",  // under 30 characters: joins the sentence before
      sentence('g', 200),
  };
  const std::string text = join(seven);
  ASSERT_GE(util::char_count(text), 800u);
  EXPECT_EQ(compress_transcript(text, ""), text);

  // A question mark before « ends a sentence: eight sentences go through the selection.
  seven[6] += "? «Quoted start of yet another long sentence»";
  EXPECT_NE(compress_transcript(join(seven), ""), join(seven));
}

TEST(CompressTranscript, TheFirstTwoAndLastTwoStayEvenPastTheBudget) {
  const std::vector<std::string> sentences = {
      sentence('a', 400), sentence('b', 400), sentence('c', 40),  sentence('d', 40),
      sentence('e', 40),  sentence('f', 40),  sentence('g', 400), sentence('h', 400),
  };
  EXPECT_EQ(compress_transcript(join(sentences, " \n "), "en"),
            join({sentences[0], sentences[1], sentences[6], sentences[7]}, " "));
}

// Sentences 2 and 3 repeat each other and rank highest; sentence 4 ranks low but holds a number.
std::vector<std::string> ranked_and_anchor(const std::string& first, const std::string& anchor) {
  return {first,  sentence('b', 60),  sentence('c', 200), sentence('c', 200),
          anchor, sentence('f', 200), sentence('g', 60),  sentence('h', 60)};
}

TEST(CompressTranscript, AnAnchorIsTakenBeforeBetterRankedSentencesAndMayFillTheBudget) {
  std::string anchor = sentence('e', 200);
  anchor.replace(51, 2, "20");
  const auto sentences = ranked_and_anchor(sentence('a', 60), anchor);
  // 1047 characters: a budget of 418; the fixed four take 244, the anchor 201 more.
  EXPECT_EQ(compress_transcript(join(sentences, " "), "en"),
            join({sentences[0], sentences[1], sentences[4], sentences[6], sentences[7]}, " "));
  // Without the number the best ranked sentence comes first, the earlier of two equal ones.
  const auto plain = ranked_and_anchor(sentence('a', 60), sentence('e', 200));
  EXPECT_EQ(compress_transcript(join(plain, " "), "en"),
            join({plain[0], plain[1], plain[2], plain[6], plain[7]}, " "));
}

TEST(CompressTranscript, OnlyRussianAndEnglishAreStemmed) {
  // Stemmed, the anchor says what the first sentence says (similarity 1): it is skipped and a better
  // ranked sentence fills the budget. Unstemmed they share little and the anchor is taken.
  struct Case {
    std::string language;
    std::string first;
    std::string anchor;
  };
  const Case cases[] = {
      {"en", "Connections failed during testing of the reports.",
       "Connection fails during test of the report, 42."},
      {"ru", "Подключения падали во время проверки отчетов.",
       "Подключение падает во время проверка отчета, 42."},
  };
  for (const auto& c : cases) {
    const auto sentences = ranked_and_anchor(c.first, c.anchor);
    const std::string text = join(sentences, " ");
    const std::string stemmed = compress_transcript(text, c.language);
    EXPECT_EQ(stemmed.find(c.anchor), std::string::npos) << c.language;
    EXPECT_NE(stemmed.find(sentences[2]), std::string::npos) << c.language;
    for (const char* other : {"", "uk", "de", "EN", "ru-RU"}) {
      const std::string unstemmed = compress_transcript(text, other);
      EXPECT_NE(unstemmed.find(c.anchor), std::string::npos) << c.language << " as " << other;
    }
  }
}

// The selection of golden_text.txt as golden_selection.py (beside this file) works it out, independently
// of this code: sentences 0, 1, 4, 5, 6 (with "Nobody objected." joined to it), 8, 11, 19 and 20.
TEST(CompressTranscript, GoldenSelection) {
  const std::string text = test::read_file(test::tests_source_dir() / "compress" / "golden_text.txt");
  EXPECT_EQ(
      compress_transcript(text, ""),
      "Good morning everyone, thanks for joining the weekly project meeting today. We start with the "
      "status of the mobile release and the open questions from last week. We decided to move the release "
      "date to the fourteenth of March. The budget for the external testers stays at 12 thousand euros for "
      "this quarter. Peter Brown asked whether the testers could start earlier than expected. Nobody "
      "objected. The design team showed new icons for the settings screen and the search screen. Maria "
      "Lopez measured 4.5 seconds per thousand notes on a large account. We will meet again next Tuesday "
      "at ten to check the progress. Thanks everyone, that is all for today.");
}

// Transcripts as speech gives them: common words and rarer ones, numbers, signal words, names, repeated
// sentences (equal ranks), short remarks that join the sentence before, and sentences without a word.
class TranscriptMaker {
 public:
  explicit TranscriptMaker(unsigned seed) : random_(seed) {}

  std::string text(size_t sentences) {
    std::string out;
    std::vector<std::string> said;
    for (size_t i = 0; i < sentences; ++i) {
      std::string next = !said.empty() && pick(6) == 0 ? said[pick(said.size())] : sentence();
      said.push_back(next);
      out += next + (pick(4) == 0 ? "\n" : " ");
    }
    return out;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string sentence() {
    static const std::vector<std::string> words = {
        "бюджет",   "встреча",     "отчёты",  "команды", "клиенты", "продажи", "растут",
        "медленно", "решили",      "срок",    "budget",  "meeting", "reports", "teams",
        "running",  "connections", "decided", "plan",    "price",   "это",     "что",
        "мы",       "и",           "the",     "and",     "we",      "Анна",    "Peter"};
    switch (pick(12)) {
      case 0:
        return "Ну да.";  // a short remark
      case 1:
        return "... !!!";  // no word at all
      default:
        break;
    }
    std::string out = pick(2) ? "Итак" : "Then";
    for (size_t i = 2 + pick(14); i > 0; --i) {
      out += ' ';
      out += pick(3) == 0 ? words[pick(words.size())] : "w" + std::to_string(pick(400));
    }
    if (pick(8) == 0) out += " " + std::to_string(pick(3000));
    if (pick(10) == 0) out += " Иван Петров";
    return out + (pick(5) == 0 ? "?" : ".");
  }

  std::mt19937 random_;
};

// Sentences chosen a row of similarities at a time are those the whole matrix chose, to the byte, also
// where ranks are equal.
TEST(CompressTranscript, SelectsWhatTheWholeMatrixSelected) {
  TranscriptMaker maker(47);
  const std::vector<size_t> sizes = {8, 9, 12, 20, 40, 75, 150, 300, 600, 1200, 2000};
  for (const size_t sentences : sizes) {
    for (const char* language : {"ru", "en", ""}) {
      const std::string text = maker.text(sentences);
      EXPECT_EQ(compress_transcript(text, language), reference::compress_with_whole_matrix(text, language))
          << sentences << " sentences, language \"" << language << "\"";
    }
  }
  const std::string golden = test::read_file(test::tests_source_dir() / "compress" / "golden_text.txt");
  EXPECT_EQ(compress_transcript(golden, ""), reference::compress_with_whole_matrix(golden, ""));
}

}  // namespace
}  // namespace zaltrin::compress
