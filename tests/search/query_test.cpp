/*
 * Checks how a typed query and its filter turn into what the archive search works with, and how a
 * hit is then shown. Query text goes through parse_query_terms, and its terms feed both
 * query_words and match_expression, so a wrong split also shows up in the tests of those two. The
 * snippet, title, filter and folder functions are called directly on literal input. The tests
 * share no state and need no database, so their order does not matter.
 */
#include "search/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/archive_search.h"

namespace zaltrin::search {
namespace {

using Texts = std::vector<std::string>;

Texts term_texts(std::string_view query) {
  Texts out;
  for (const auto& term : parse_query_terms(query)) out.push_back(term.text);
  return out;
}

// Appends whole pieces, so "ж" repeated 300 times is 300 characters but 600 bytes.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// A closing quote ends its term even with no blank after it, so ab"cd"ef gives abcd and ef. Quotes
// around nothing but blanks give no term. The no-break space and the ideographic space separate
// terms as a plain blank does.
TEST(ParseQueryTerms, WhiteSpaceAndQuotesMakeTerms) {
  const struct {
    const char* query;
    Texts terms;
  } cases[] = {
      {"", {}},
      {" \t\u00a0\u3000 ", {}},
      {"budget  plan", {"budget", "plan"}},
      {"a\u00a0b\nc", {"a", "b", "c"}},
      {"\"project plan\" budget", {"project plan", "budget"}},
      {"\"  project   plan \"", {"project   plan"}},  // blanks inside kept, ends trimmed
      {"\"project plan", {"project plan"}},           // an unclosed quote runs to the end
      {"ab\"cd ef\"", {"abcd ef"}},                   // text before an opening quote joins the term
      {"ab\"cd\"ef gh", {"abcd", "ef", "gh"}},
      {"x \"\" \"  \" y", {"x", "y"}},
      {"\"", {}},
      {"a\"", {"a"}},
      {"\u201cproject plan\u201d", {"\u201cproject", "plan\u201d"}},  // typographic quotes are ordinary
      {"\u00abслово\u00bb", {"\u00abслово\u00bb"}},
      {"?!", {"?!"}},
  };
  for (const auto& c : cases) EXPECT_EQ(term_texts(c.query), c.terms) << c.query;
}

// Length is counted in characters after lower-casing: ж is dropped although it takes two bytes,
// while U+0130 is kept because it becomes i and a combining dot. Punctuation stays on the word, as
// in "budget,".
TEST(QueryWords, LowerCasedPiecesOfTwoCharactersOrMore) {
  const struct {
    const char* query;
    Texts words;
  } cases[] = {
      {"Budget, a PLAN", {"budget,", "plan"}},
      {"\"Hello World\" hello", {"hello", "world", "hello"}},  // duplicates stay
      {"a ? ж", {}},
      {"ЖЁ", {"жё"}},
      {"\u0130", {"i\u0307"}},  // one character, two once lower-cased
      {"ΟΔΟΣ", {"οδο\u03c2"}},  // final sigma
  };
  for (const auto& c : cases) EXPECT_EQ(query_words(parse_query_terms(c.query)), c.words) << c.query;
}

// Each term makes one group and the groups are joined by AND. A stem joins its group only when it
// differs from the plain form, so budget stands alone. Punctuation separates words, which turns
// don't into "don t", and a term without a letter or digit drops out; with none left the
// expression is empty.
TEST(MatchExpression, GroupsOfPlainAndStemmedVariants) {
  const std::vector<StemmerCode> none;
  const std::vector<StemmerCode> english{STEMMER_ENGLISH};
  const std::vector<StemmerCode> both{STEMMER_ENGLISH, STEMMER_RUSSIAN};
  const struct {
    const char* query;
    const std::vector<StemmerCode>* stemmers;
    const char* expression;
  } cases[] = {
      {"meetings budget", &none, R"("meetings" AND "budget")"},
      {"meetings budget", &english, R"(("meetings" OR "meet") AND "budget")"},
      {"meetings budget", &both, R"(("meetings" OR "meet") AND "budget")"},
      {"встречи meetings", &both, R"(("встречи" OR "встреч") AND ("meetings" OR "meet"))"},
      {"\"project plan\" budget", &english, R"("project plan" AND "budget")"},
      {"\"Running fast\"", &english, R"(("running fast" OR "run fast"))"},
      {"don't", &none, R"("don t")"},
      {"a", &english, R"("a")"},
      {"?! \"...\" -", &both, ""},
      {"", &both, ""},
      {"2024 Mp3", &english, R"("2024" AND "mp3")"},
      {"budget, \u201cplan\u201d", &none, R"("budget" AND "plan")"},
      {"%_ \" x", &none, R"("x")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_expression(parse_query_terms(c.query), *c.stemmers), c.expression) << c.query;
  }
}

// The window runs from 80 characters before the match to 220 after its start, and is not
// lengthened when it begins at the text's start. With the match at 50 it ends at 50 + 220 = 270,
// so 216 of the b's follow the four letters of Word. Without a match the first 300 characters are
// shown.
TEST(Snippet, CutsAroundTheEarliestQueryWord) {
  // Exactly the lead kept before a match: with 80 characters in front nothing is cut, with 81 the
  // first gives way to an ellipsis.
  const std::string x80 = repeat("x", 80);
  const struct {
    std::string text;
    Texts words;
    std::string snippet;
  } cases[] = {
      {"", {"word"}, ""},
      {repeat("a", 300), {}, repeat("a", 300)},
      {repeat("a", 301), {}, repeat("a", 300) + "\u2026"},
      {repeat("ж", 301), {"zz"}, repeat("ж", 300) + "\u2026"},  // characters, not bytes
      // A match at character 50 starts at the text's start; at 81 the window starts at character 1.
      {repeat("a", 50) + "Word" + repeat("b", 300),
       {"word"},
       repeat("a", 50) + "Word" + repeat("b", 216) + "\u2026"},
      {"y" + x80 + "Word" + repeat("b", 10), {"word"}, "\u2026" + x80 + "Word" + repeat("b", 10)},
      {x80 + "word", {"word"}, x80 + "word"},
      // The earliest of several words; words under two characters are not looked for.
      {"one two three", {"three", "two", "o"}, "one two three"},
      {repeat("z", 100) + " beta alpha", {"alpha", "beta"}, "\u2026" + repeat("z", 79) + " beta alpha"},
      {"  first\r\nsecond\n  ", {}, "first\r second"},  // a carriage return stays
      {"\n\nline", {"line"}, "line"},
      // Lower-casing makes U+0130 two characters: positions past the text's end are clamped.
      {repeat("\u0130", 100) + " word", {"word"}, "\u2026"},
      {"\u0130stanbul toplantı", {"toplantı"}, "\u0130stanbul toplantı"},
  };
  for (const auto& c : cases) EXPECT_EQ(snippet(c.text, c.words), c.snippet) << c.text;
}

// The stem of the name a job shows: its recording's own name where the copy bears another form of it,
// else its path's file name, split by '/' alone.
TEST(JobTitle, TheStemOfTheNameTheJobShows) {
  // A dot at the start of a name begins no extension, so .wav stays whole while ..wav keeps its
  // first dot. A trailing slash is ignored, and a path that ends in no file name, such as /rec/..,
  // is its own title.
  const struct {
    const char* path;
    std::optional<std::string> own_name;
    const char* title;
  } cases[] = {
      {"/rec/meeting.2024.wav", std::nullopt, "meeting.2024"},
      {"/rec/.wav", std::nullopt, ".wav"},
      {"/rec/notes", std::nullopt, "notes"},
      {"/rec/sub/..wav", std::nullopt, "."},
      {"/rec/a.wav/", std::nullopt, "a"},
      {"/rec/back\\slash.wav", std::nullopt, "back\\slash"},
      {"/store/a_b.wav", "a:b.wav", "a:b"},
      {"/rec/..", std::nullopt, "/rec/.."},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(job_title(c.path, c.own_name), c.title) << c.path;
}

TEST(SearchFilterReader, OptionsMayBeAbsentOrNull) {
  auto empty = search_filter_from_json(util::Json::object());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, SearchFilter{});

  // The two times are a negative value and the top of the i64 range, and the unknown key "other"
  // must be passed over without an error.
  const auto full = util::Json::parse(
      R"({"from":-5,"to":9223372036854775807,"speaker":"Anna","folder":"C:/Rec","language":"en",
          "status":"done","noteColor":"red","showAll":true,"other":[1,2]})");
  auto read = search_filter_from_json(full);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (SearchFilter{-5, INT64_MAX, "Anna", "C:/Rec", "en", "done", "red", true}));

  // showAll is left out here because null is refused for it.
  const auto nulls = util::Json::parse(
      R"({"from":null,"to":null,"speaker":null,"folder":null,"language":null,"status":null,"noteColor":null})");
  // The fallback differs from the default filter, so a failed read cannot pass for an equal one.
  EXPECT_EQ(search_filter_from_json(nulls).value_or(SearchFilter{.show_all = true}), SearchFilter{});
}

// A number that is too large is an invalid value, not an invalid type: 9223372036854775808 is one
// above the largest i64.
TEST(SearchFilterReader, WrongTypesAreRefused) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"from":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"to":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"speaker":5})", "invalid type: integer `5`, expected a string"},
      {R"({"noteColor":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"showAll":null})", "invalid type: null, expected a boolean"},
      {R"({"showAll":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"([])", "invalid type: sequence, expected struct SearchFilter"},
      {R"("x")", "invalid type: string \"x\", expected struct SearchFilter"},
  };
  for (const auto& c : cases) {
    auto read = search_filter_from_json(util::Json::parse(c.json));
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error(), c.error) << c.json;
  }
}

// Both kinds of slash become backslashes, trailing ones are removed and one is put back. The
// closing backslash keeps C:\Rec from also being a prefix of C:\Records.
TEST(FolderPrefix, OneTrailingBackslash) {
  EXPECT_EQ(folder_prefix("C:/Rec/"), "C:\\Rec\\");
  EXPECT_EQ(folder_prefix("C:\\Rec"), "C:\\Rec\\");
  EXPECT_EQ(folder_prefix("/home/u/rec//"), "\\home\\u\\rec\\");
  EXPECT_EQ(folder_prefix(""), "\\");
  EXPECT_EQ(folder_prefix("/\\/"), "\\");
}

}  // namespace
}  // namespace zaltrin::search
