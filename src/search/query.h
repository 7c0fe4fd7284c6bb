#pragma once
// What the word searches make of the text the user typed: terms (white-space separated, or a quoted run
// that keeps its blanks), the query words (the lower-case pieces of the terms, two characters or more)
// and, for the archive search, the FTS5 MATCH expression with the stemmed forms of each term.
#include <string>
#include <string_view>
#include <vector>

#include "search/stem.h"

namespace zaltrin::search {

// One term of the query, trimmed of white space; never empty.
struct QueryTerm {
  std::string text;

  bool operator==(const QueryTerm&) const = default;
};

// Splits the query into terms. Outside double quotes white space ends a term; a double quote opens or
// closes a quoted run whose white space stays in the term (an unclosed run goes to the end). The quote
// itself never enters a term, and text written directly before an opening quote belongs to the quoted
// term. Never fails.
std::vector<QueryTerm> parse_query_terms(std::string_view query);

// The query words: each term cut at white space, each piece lower-cased (full Unicode mapping) and kept
// when it has at least 2 characters. Punctuation stays in a piece; duplicates stay in the list.
std::vector<std::string> query_words(const std::vector<QueryTerm>& terms);

// The FTS5 MATCH expression: per term that holds a word, a group of its variants (the lower-case
// words, then the words stemmed by each stemmer of the list when that form is new), each variant a
// double-quoted phrase, several joined by " OR " inside parentheses; the groups joined by " AND ". An
// empty text when no term holds a word. Variants hold only word characters and single blanks, so they
// need no escaping.
std::string match_expression(const std::vector<QueryTerm>& terms, const std::vector<StemmerCode>& stemmers);

}  // namespace zaltrin::search
