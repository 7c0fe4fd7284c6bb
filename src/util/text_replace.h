#pragma once
// Literal find and replace in UTF-8 text: no pattern language, characters compared one by one, in
// either case when asked (each character's simple lower-case form, so "Ё" finds "ё"), optionally only
// where the found text is not part of a longer word.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::util {

struct LiteralMatch {
  bool match_case = false;
  // A find that begins (ends) with a letter, digit or mark matches only where no such character stands
  // before (after) it: "кот" is not found in "котлета".
  bool whole_words = false;
};

// A find prepared once for many texts.
class LiteralFind {
 public:
  LiteralFind(std::string_view find, LiteralMatch how);

  // The byte ranges [first, second) of the matches in the text, from its start, never overlapping.
  std::vector<std::pair<size_t, size_t>> matches(std::string_view text) const;

  // The text with every match replaced by `replacement`, and how many there were; without a match the
  // count is 0 and the text is left empty rather than copied.
  struct Replaced {
    std::string text;
    size_t count = 0;
  };
  Replaced replace(std::string_view text, std::string_view replacement) const;

  bool empty() const { return find_.empty(); }

 private:
  char32_t fold(char32_t c) const;

  std::vector<char32_t> find_;  // folded
  std::vector<size_t> next_;    // the failure function over find_
  LiteralMatch how_;
  bool word_start_ = false;  // find_ begins with a word character
  bool word_end_ = false;    // and ends with one
};

// Whether the character counts as part of a word: a letter, a number or a combining mark.
bool is_word_char(char32_t c);

}  // namespace zaltrin::util
