#include <gtest/gtest.h>

#include "util/text_replace.h"

namespace zaltrin::util {
namespace {

TEST(LiteralFind, ReplacesLiterallyInEitherCaseOrWholeWordsOnly) {
  struct Case {
    const char* text;
    const char* find;
    const char* replacement;
    LiteralMatch how;
    const char* expected;
    size_t count;
  };
  const Case cases[] = {
      {"Бюджет и бюджет, БЮДЖЕТ", "бюджет", "смета", {}, "смета и смета, смета", 3},
      {"Бюджет и бюджет, БЮДЖЕТ", "бюджет", "смета", {.match_case = true}, "Бюджет и смета, БЮДЖЕТ", 1},
      {"Ёлка и ёлка", "ЁЛКА", "ель", {}, "ель и ель", 2},
      // A word inside another: replaced unless whole words are asked for.
      {"кот и котлета", "кот", "пёс", {}, "пёс и пёслета", 2},
      {"кот и котлета, скот", "кот", "пёс", {.whole_words = true}, "пёс и котлета, скот", 1},
      {"Кот.Кот,кот!", "кот", "пёс", {.whole_words = true}, "пёс.пёс,пёс!", 3},
      // Digits and combining marks belong to the word (и + U+0306 is й).
      {"a1 a a\u0306", "a", "b", {.whole_words = true}, "a1 b a\u0306", 1},
      // A find that begins or ends with no letter is bounded only on its word side.
      {"x, y ,z", ", ", ";", {.whole_words = true}, "x;y ,z", 1},
      {"ab-cd", "-c", "+C", {.whole_words = true}, "", 0},  // no match: the text is not copied
      {"ab -cd", "-cd", "!", {.whole_words = true}, "ab !", 1},
      // Matches never overlap; a refused overlapping start gives way to the next one.
      {"aaaa", "aa", "b", {}, "bb", 2},
      {"aaa", "aa", "b", {.whole_words = true}, "", 0},
      {"ab ab", "ab", "ab", {}, "ab ab", 2},
      {"AbcAbc", "bca", "-", {}, "A-bc", 1},
      {"Straße STRASSE", "straße", "улица", {}, "улица STRASSE", 1},
      {"", "a", "b", {}, "", 0},
      {"without", "z", "y", {}, "", 0},
  };
  for (const auto& c : cases) {
    const LiteralFind find(c.find, c.how);
    const auto replaced = find.replace(c.text, c.replacement);
    EXPECT_EQ(replaced.count, c.count) << c.text << " / " << c.find;
    EXPECT_EQ(replaced.text, c.expected) << c.text << " / " << c.find;
  }
}

TEST(LiteralFind, MatchesAreByteRangesAndAnEmptyFindMatchesNothing) {
  const LiteralFind find("МИР", {});
  using Ranges = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(find.matches("мир, Мир"), (Ranges{{0, 6}, {8, 14}}));
  EXPECT_TRUE(LiteralFind("", {}).empty());
  EXPECT_TRUE(LiteralFind("", {}).matches("abc").empty());
  // A long run of near matches takes one pass.
  const std::string text(200'000, 'a');
  EXPECT_TRUE(LiteralFind(std::string(100'000, 'a') + "b", {}).matches(text).empty());
}

}  // namespace
}  // namespace zaltrin::util
