/*
 * Checks how text becomes search words: it is split at characters that are neither alphabetic nor
 * numeric, lower-cased, then stemmed by a numeric language code. Code 255 stands for an
 * unsupported language and leaves words unstemmed. The tests go from the code table through single
 * words to whole texts, then hold stem_text_both to the results of stem_text. The last one
 * compares results from several threads with one computed beforehand.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "search/stem.h"
#include "util/unicode_text.h"

namespace zaltrin::search {
namespace {

// Matching is whole and case-sensitive: "ru" gives 13, while "RU", "ru-RU" and "rus" give 255.
TEST(StemmerForLanguage, ExactTwoLetterCodesOnly) {
  const std::pair<const char*, StemmerCode> cases[] = {
      {"ar", 0},   {"da", 1},   {"nl", 2},   {"en", 3},  {"fi", 4},   {"fr", 5},      {"de", 6},
      {"el", 7},   {"hu", 8},   {"it", 9},   {"no", 10}, {"pt", 11},  {"ro", 12},     {"ru", 13},
      {"es", 14},  {"sv", 15},  {"ta", 16},  {"tr", 17}, {"RU", 255}, {"ru-RU", 255}, {"rus", 255},
      {"uk", 255}, {"ja", 255}, {"zh", 255}, {"", 255},  {"r", 255},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(stemmer_for_language(code), expected) << code;
}

TEST(StemmerForLanguage, EveryCodeHasAWorkingSnowballStemmer) {
  // The supported codes run from 0 to 17 without gaps, so this bound must grow with the table or a
  // new language goes unchecked here.
  for (StemmerCode code = 0; code < 18; ++code) {
    ASSERT_NE(snowball_algorithm(code), nullptr);
    // A stemmer that could not be made would hand the word back unchanged.
    EXPECT_FALSE(stem_word("x", code).empty()) << snowball_algorithm(code);
  }
  EXPECT_EQ(snowball_algorithm(NO_STEMMER), nullptr);
  EXPECT_EQ(stem_word("connections", STEMMER_ENGLISH), "connect");
  EXPECT_EQ(stem_word("generously", STEMMER_ENGLISH), "generous");  // Porter2; old Porter gives "gener"
  EXPECT_EQ(stem_word("книгами", STEMMER_RUSSIAN), "книг");
  EXPECT_EQ(stem_word("häuser", 6), "haus");
  // stem_word does not lower-case: the capital survives. Lower-casing belongs to the text
  // functions below.
  EXPECT_EQ(stem_word("Running", NO_STEMMER), "Running");
}

TEST(StemText, NormalisesWordsAndAppendsNothingElse) {
  struct Case {
    const char* text;
    StemmerCode stemmer;
    const char* expected;
  };
  // Words are joined by one space with none at either end, and text without words gives an empty
  // string. Under 13 only "книгами" gets shortened in the budget line; "2024" passes through.
  const Case cases[] = {
      {"", 3, ""},
      {",.!  - ", 255, ""},
      {",.!  - ", 13, ""},
      {"Hello,   WORLD!", 255, "hello world"},
      {"don't", 255, "don t"},
      {"e-mail", 255, "e mail"},
      {"snake_case", 255, "snake case"},
      {"COVID-19", 255, "covid 19"},
      {"Running fast", 3, "run fast"},
      {"Running fast", 255, "running fast"},
      {"Бюджет на 2024 год, книгами!", 13, "бюджет на 2024 год книг"},
      {"2024", 13, "2024"},
      {"x²", 255, "x²"},
      {"«слово»", 255, "слово"},
      {"ΟΔΟΣ", 255, "οδος"},
      {"ΟΔΟΣ'ΑΒ", 255, "οδος αβ"},                   // boundaries first: the sigma ends its word
      {"\xC4\xB0stanbul", 255, "i\xCC\x87stanbul"},  // U+0130 lower-cases to two characters
      {"cafe\xCC\x81s", 255, "cafe s"},              // a separate combining acute is not a word character
      {"\xC2\xA9\xC2\xAA\xC2\xB2", 255, "ª²"},       // © separates; ª is alphabetic, ² numeric
      {"tab\there\nand\xE3\x80\x80there", 255, "tab here and there"},
      {"a\xFF"
       "b",
       255, "a b"},  // a byte that is not UTF-8 separates
  };
  for (const auto& c : cases) EXPECT_EQ(stem_text(c.text, c.stemmer), c.expected) << c.text;
}

TEST(StemText, LowerCasingAgreesWithTheFullUnicodeMapping) {
  // Every Latin-1, Latin Extended, Greek and Cyrillic word character, alone and inside words of other
  // scripts, against the full mapping.
  auto utf8 = [](char32_t c) {
    // Handles code points from 0x80 to 0xFFFF, enough for the loop below. Ж, 0x416, becomes 0xD0
    // (0xc0 | 0x10) and 0x96 (0x80 | 0x16).
    std::string out;
    if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
    } else {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    }
    out += static_cast<char>(0x80 | (c & 0x3f));
    return out;
  };
  for (char32_t c = 0xc0; c < 0x530; ++c) {
    // A separator such as × would split the word and leave a space, while the full mapping keeps
    // it, so the two sides could not match.
    if (!is_word_char(c)) continue;
    // In the third word the character stands right before a final Σ, where its kind helps decide
    // between ς and σ.
    for (const std::string& word : {utf8(c), "Ab" + utf8(c) + "Я", "Ж" + utf8(c) + "Σ"}) {
      EXPECT_EQ(stem_text(word, NO_STEMMER), util::to_lower_unicode(word))
          << std::hex << static_cast<uint32_t>(c);
    }
  }
  EXPECT_EQ(util::to_lower_unicode("ЁЛКИ ΟΔΟΣ"), "ёлки οδος");
}

TEST(StemText, WordsWithoutLettersAreNotStemmed) {
  // "mp3" holds letters and goes to the stemmer; digits and other numerics never do.
  EXPECT_EQ(stem_text("mp3 1990s 42 ½", STEMMER_ENGLISH),
            stem_word("mp3", STEMMER_ENGLISH) + " " + stem_word("1990s", STEMMER_ENGLISH) + " 42 ½");
  EXPECT_EQ(stem_text("ⅫⅫ", 255), "ⅻⅻ");  // letter numbers are alphabetic: lower-cased like letters
}

TEST(StemText, PlainAndStemmedInOnePassMatchTwoCalls) {
  const char* texts[] = {"", "...", "Running fast 42 times, WORKERS!", "Бегущие собаки, 2024 год"};
  for (const char* text : texts) {
    for (StemmerCode code : {StemmerCode{3}, StemmerCode{13}, NO_STEMMER}) {
      // Old content must be replaced even when the text holds no words, as with "" and "...".
      std::string plain = "stale", stemmed = "stale";
      stem_text_both(text, code, plain, stemmed);
      EXPECT_EQ(plain, stem_text(text, NO_STEMMER)) << text;
      EXPECT_EQ(stemmed, stem_text(text, code)) << text;
    }
  }
}

TEST(WordIterator, GivesOneNormalisedWordPerCall) {
  WordIterator words("  The CATS, running ", STEMMER_ENGLISH);
  std::vector<std::string> got;
  while (auto word = words.next_word()) got.emplace_back(*word);
  EXPECT_EQ(got, (std::vector<std::string>{"the", "cat", "run"}));

  // The splitter alone only cuts: "Слово" keeps its capital and "e-mail" falls into two pieces.
  WordSplitter raw("«Слово» и e-mail");
  std::vector<std::string> pieces;
  while (auto word = raw.next()) pieces.emplace_back(*word);
  EXPECT_EQ(pieces, (std::vector<std::string>{"Слово", "и", "e", "mail"}));
}

TEST(StemText, StemmersAreSafeToUseFromManyThreads) {
  const std::string text = "Running dogs were connecting the generously sized books. Бегущие собаки книгами";
  const std::string expected = stem_text(text, STEMMER_ENGLISH) + "|" + stem_text(text, STEMMER_RUSSIAN);
  std::vector<std::thread> threads;
  // One slot per thread, sized before any starts, so counting needs no lock.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop changes it; everything else outlives the
    // threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (stem_text(text, STEMMER_ENGLISH) + "|" + stem_text(text, STEMMER_RUSSIAN) != expected)
          ++mismatches[t];
      }
    });
  }
  // Joining first makes every count final and visible before it is read.
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace zaltrin::search
