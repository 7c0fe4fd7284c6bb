/*
 * Turns typed text into terms by one pass over its characters, then derives two independent
 * results from those terms. The plain words come from lower-casing the pieces, while the match
 * expression sends each term through stem_text, first without a stemmer and then with each one
 * given. Nothing is shared between calls, so the terms of one parse can serve both.
 */
#include "search/query.h"

#include <algorithm>

#include "util/unicode_text.h"

namespace zaltrin::search {
namespace {

// Emits the buffer, trimmed, as a term when anything is left of it; answers whether it did.
bool emit_term(std::string& buffer, std::vector<QueryTerm>& terms) {
  const std::string_view trimmed = util::trim_unicode(buffer);
  if (trimmed.empty()) return false;
  terms.push_back({std::string(trimmed)});
  // Clearing must follow the copy above, since `trimmed` points into the buffer. A buffer of
  // blanks alone stays, and a later trim removes them.
  buffer.clear();
  return true;
}

// The variants of one term: its lower-case words, then each new stemmed form.
std::vector<std::string> term_variants(std::string_view term, const std::vector<StemmerCode>& stemmers) {
  std::vector<std::string> variants;
  std::string base = stem_text(term, NO_STEMMER);
  if (base.empty()) return variants;
  variants.push_back(std::move(base));
  for (StemmerCode code : stemmers) {
    std::string variant = stem_text(term, code);
    if (variant.empty() || std::find(variants.begin(), variants.end(), variant) != variants.end()) continue;
    variants.push_back(std::move(variant));
  }
  return variants;
}

void append_group(const std::vector<std::string>& variants, std::string& out) {
  // FTS5 binds AND tighter than OR, so without parentheses the alternatives of one term would mix
  // with its neighbours.
  if (variants.size() > 1) out.push_back('(');
  for (size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out.append(" OR ");
    out.push_back('"');
    out.append(variants[i]);
    out.push_back('"');
  }
  if (variants.size() > 1) out.push_back(')');
}

}  // namespace

std::vector<QueryTerm> parse_query_terms(std::string_view query) {
  std::vector<QueryTerm> terms;
  std::string buffer;
  bool quoted = false;
  for (size_t pos = 0; pos < query.size();) {
    const size_t at = pos;
    const char32_t c = util::next_char(query, pos);
    const std::string_view bytes = query.substr(at, pos - at);
    if (c == U'"') {
      // Only the closing quote ends a term: ab"c d" gives the single term abc d.
      if (quoted) emit_term(buffer, terms);
      quoted = !quoted;
    } else if (!quoted && util::is_white_space(c)) {
      emit_term(buffer, terms);
    } else {
      buffer.append(bytes);
    }
  }
  emit_term(buffer, terms);
  return terms;
}

std::vector<std::string> query_words(const std::vector<QueryTerm>& terms) {
  std::vector<std::string> words;
  for (const QueryTerm& term : terms) {
    for (std::string_view piece : util::split_whitespace(term.text)) {
      std::string word = util::to_lower_unicode(piece);
      // Counts characters, not bytes, so a lone é is dropped although UTF-8 stores it in two.
      if (util::char_count(word) >= 2) words.push_back(std::move(word));
    }
  }
  return words;
}

std::string match_expression(const std::vector<QueryTerm>& terms, const std::vector<StemmerCode>& stemmers) {
  std::string expression;
  for (const QueryTerm& term : terms) {
    const std::vector<std::string> variants = term_variants(term.text, stemmers);
    // Skipped before the joiner is added, so no AND is left without an operand.
    if (variants.empty()) continue;
    if (!expression.empty()) expression.append(" AND ");
    append_group(variants, expression);
  }
  return expression;
}

}  // namespace zaltrin::search
