/*
 * Searches by the Knuth-Morris-Pratt method over decoded characters, so the text is never
 * rescanned. The constructor folds the find and builds its failure table; matches folds the text
 * in the same way and turns character positions back into byte ranges; replace copies the text
 * between those ranges. Searching changes no member, so one prepared find serves many texts.
 */
#include "util/text_replace.h"

#include <unicode/uchar.h>

#include "util/unicode_text.h"

namespace zaltrin::util {

// Marks count because an accent may follow its letter as a separate character; otherwise a word
// would seem to end between the two.
bool is_word_char(char32_t c) {
  if (is_alphanumeric(c)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

LiteralFind::LiteralFind(std::string_view find, LiteralMatch how) : how_(how) {
  for (size_t pos = 0; pos < find.size();) find_.push_back(fold(next_char(find, pos)));
  // front and back below need at least one character. matches relies on the same rule and returns
  // early for an empty find.
  if (find_.empty()) return;
  word_start_ = is_word_char(find_.front());
  word_end_ = is_word_char(find_.back());
  // next_[q]: the length of the longest proper prefix of find_[0..q] that is also its suffix.
  next_.assign(find_.size(), 0);
  // k is the prefix length carried over from the previous position. For "abab" the table becomes
  // 0, 0, 1, 2.
  for (size_t q = 1, k = 0; q < find_.size(); ++q) {
    while (k > 0 && find_[q] != find_[k]) k = next_[k - 1];
    if (find_[q] == find_[k]) ++k;
    next_[q] = k;
  }
}

char32_t LiteralFind::fold(char32_t c) const {
  // This mapping gives one character for one, so positions in the folded text still line up with
  // the byte offsets in starts.
  return how_.match_case ? c : static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::vector<std::pair<size_t, size_t>> LiteralFind::matches(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> found;
  if (find_.empty()) return found;
  std::vector<char32_t> chars;
  std::vector<size_t> starts;  // the byte where each character begins, and the text's end last
  for (size_t pos = 0; pos < text.size();) {
    starts.push_back(pos);
    chars.push_back(next_char(text, pos));
  }
  // The extra entry lets starts[i + 1] give the end of a match that closes the text.
  starts.push_back(text.size());

  const size_t m = find_.size();
  size_t q = 0;  // characters of the find matched so far
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = fold(chars[i]);
    while (q > 0 && find_[q] != c) q = next_[q - 1];
    if (find_[q] == c) ++q;
    if (q < m) continue;
    // The match covers characters first to i, so its neighbours are first - 1 and i + 1.
    const size_t first = i + 1 - m;
    const bool joined_before = how_.whole_words && word_start_ && first > 0 && is_word_char(chars[first - 1]);
    const bool joined_after =
        how_.whole_words && word_end_ && i + 1 < chars.size() && is_word_char(chars[i + 1]);
    if (joined_before || joined_after) {
      // Finding "a a" in "ba a a" rejects the match after "b", keeps its last "a" as a beginning
      // and finds the second one.
      q = next_[q - 1];  // a later, overlapping start may still stand alone
      continue;
    }
    found.emplace_back(starts[first], starts[i + 1]);
    // Starting from zero keeps matches apart: "aa" is found once in "aaa".
    q = 0;
  }
  return found;
}

LiteralFind::Replaced LiteralFind::replace(std::string_view text, std::string_view replacement) const {
  Replaced out;
  size_t copied = 0;
  for (const auto& [first, last] : matches(text)) {
    out.text.append(text.substr(copied, first - copied));
    out.text.append(replacement);
    copied = last;
    ++out.count;
  }
  // Adds what follows the last match.
  if (out.count > 0) out.text.append(text.substr(copied));
  return out;
}

}  // namespace zaltrin::util
