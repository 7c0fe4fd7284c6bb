#include "compress/compress.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "search/stem.h"
#include "util/unicode_text.h"

namespace zaltrin::compress {
namespace {

constexpr size_t SIZE_GATE_CHARS = 800;
constexpr size_t SHORT_SENTENCE_CHARS = 30;  // shorter sentences join the one before
constexpr size_t COUNT_GATE_SENTENCES = 7;
constexpr size_t MIN_TOKEN_CHARS = 3;
constexpr double DAMPING = 0.85;
constexpr int RANK_PASSES = 40;
constexpr double KEYWORD_BOOST = 0.35;  // per signal word found
constexpr double DIGIT_BOOST = 0.3;
constexpr double TOP_FLOOR = 1e-9;
constexpr double BUDGET_SHARE = 0.4;
constexpr double ANCHOR_SIMILARITY_LIMIT = 0.9;  // an anchor this close to a chosen sentence adds nothing
constexpr double RELEVANCE_WEIGHT = 0.75;
constexpr double REDUNDANCY_WEIGHT = 0.25;

// Signal words, matched as substrings of the lower-cased sentence.
constexpr std::array<std::string_view, 37> ANCHOR_KEYWORDS = {
    "решили",   "решение", "договорились", "договоренность", "срок",    "дедлайн",  "задача",
    "проблема", "итог",    "вывод",        "важно",          "главное", "например", "получается",
    "значит",   "цена",    "стоимость",    "деньги",         "процент", "тысяч",    "миллион",
    "план",     "цель",    "decision",     "decided",        "agreed",  "deadline", "task",
    "problem",  "result",  "important",    "plan",           "goal",    "price",    "cost",
    "money",    "percent"};

struct Sentence {
  std::string text;
  size_t chars = 0;
};

bool is_upper(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lower(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_terminator(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026';
}

// What may begin the next sentence: an upper-case letter or an opening quote (" « “).
bool opens_sentence(char32_t c) {
  return is_upper(c) || c == U'"' || c == U'\u00AB' || c == U'\u201C';
}

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- sentences
// ----------------------------------------------------------------------------------------------

// Closes the sentence being collected: trimmed, dropped when empty, joined to the one before when short.
void push_sentence(std::string& buffer, std::vector<Sentence>& sentences) {
  const std::string_view text = util::trim_unicode(buffer);
  const size_t chars = util::char_count(text);
  if (chars == 0) {
    buffer.clear();
    return;
  }
  if (!sentences.empty() && chars < SHORT_SENTENCE_CHARS) {
    Sentence& last = sentences.back();
    last.text += ' ';
    last.text += text;
    last.chars += 1 + chars;
  } else {
    sentences.push_back({std::string(text), chars});
  }
  buffer.clear();
}

// A terminator ends a sentence when, after white space, an upper-case letter or an opening quote
// follows; the white space between belongs to neither sentence.
std::vector<Sentence> split_sentences(std::string_view text) {
  std::vector<Sentence> sentences;
  std::string buffer;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t begin = pos;
    const char32_t c = util::next_char(text, pos);
    buffer.append(text.substr(begin, pos - begin));
    if (!is_terminator(c)) continue;
    size_t look = pos;
    while (look < text.size()) {
      size_t after = look;
      const char32_t next = util::next_char(text, after);
      if (!util::is_white_space(next)) {
        if (opens_sentence(next)) {
          push_sentence(buffer, sentences);
          pos = look;
        }
        break;
      }
      look = after;
    }
  }
  push_sentence(buffer, sentences);
  return sentences;
}

// ---- tokens and vectors
// ---------------------------------------------------------------------------------------

// The full lower-case mapping of one character on its own. Without context the only mapping that
// differs from the simple one is U+0130, which becomes "i" and U+0307.
void append_lower(char32_t c, std::string& word) {
  if (c < 0x80) {
    word += static_cast<char>(c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c);
    return;
  }
  if (c == U'\u0130') {
    word += "i\xCC\x87";
    return;
  }
  const auto lower = static_cast<UChar32>(u_tolower(static_cast<UChar32>(c)));
  char bytes[4];
  int32_t length = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(bytes), length, lower);
  word.append(bytes, static_cast<size_t>(length));
}

class Vocabulary {
 public:
  uint32_t id(std::string token) {
    auto [entry, added] = ids_.try_emplace(std::move(token), static_cast<uint32_t>(ids_.size()));
    return entry->second;
  }
  size_t size() const { return ids_.size(); }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
};

// Words are runs of letters, digits and hyphens, lower-cased character by character; words shorter
// than three characters are dropped, the rest stemmed when a stemmer is chosen.
std::vector<uint32_t> sentence_tokens(std::string_view sentence, search::StemmerCode stemmer,
                                      Vocabulary& vocabulary) {
  std::vector<uint32_t> tokens;
  std::string word;
  auto push_token = [&] {
    if (util::char_count(word) >= MIN_TOKEN_CHARS) {
      tokens.push_back(
          vocabulary.id(stemmer == search::NO_STEMMER ? word : search::stem_word(word, stemmer)));
    }
    word.clear();
  };
  for (size_t pos = 0; pos < sentence.size();) {
    const char32_t c = util::next_char(sentence, pos);
    if (search::is_word_char(c) || c == U'-') {
      append_lower(c, word);
    } else {
      push_token();
    }
  }
  push_token();
  return tokens;
}

// One sentence's normalised TF-IDF weights, by token id in ascending order.
using Vector = std::vector<std::pair<uint32_t, double>>;

std::vector<Vector> tfidf_vectors(std::vector<std::vector<uint32_t>>& tokens, size_t vocabulary_size) {
  const double n = static_cast<double>(tokens.size());
  std::vector<uint32_t> document_frequency(vocabulary_size, 0);
  for (auto& list : tokens) {
    std::sort(list.begin(), list.end());  // term frequencies are counted on sorted runs
    for (size_t i = 0; i < list.size(); ++i) {
      if (i == 0 || list[i] != list[i - 1]) ++document_frequency[list[i]];
    }
  }
  std::vector<Vector> vectors(tokens.size());
  for (size_t s = 0; s < tokens.size(); ++s) {
    const auto& list = tokens[s];
    const double length = static_cast<double>(list.size());
    double squares = 0;
    for (size_t i = 0; i < list.size();) {
      size_t end = i;
      while (end < list.size() && list[end] == list[i]) ++end;
      const double idf = std::log((n + 1) / (document_frequency[list[i]] + 1.0)) + 1;
      const double weight = static_cast<double>(end - i) / length * idf;
      vectors[s].emplace_back(list[i], weight);
      squares += weight * weight;
      i = end;
    }
    if (squares > 0) {
      const double norm = std::sqrt(squares);
      for (auto& [id, weight] : vectors[s]) weight /= norm;
    }
  }
  return vectors;
}

// ---- similarity
// -----------------------------------------------------------------------------------------------

// The cosine similarities of the sentences, worked out a row at a time from each token's list of the
// sentences that hold it, so memory grows with the text and not with the square of the sentence count.
// A similarity is summed over the shared tokens in token order whichever row it is read in, so every
// reading gives the same value to the bit.
class Similarity {
 public:
  Similarity(const std::vector<Vector>& vectors, size_t vocabulary_size)
      : vectors_(vectors), postings_(vocabulary_size), places_(vectors.size()) {
    for (size_t s = 0; s < vectors.size(); ++s) {
      for (const auto& [id, weight] : vectors[s]) {
        places_[s].push_back(static_cast<uint32_t>(postings_[id].size()));
        postings_[id].push_back({static_cast<uint32_t>(s), weight});
      }
    }
  }

  size_t size() const { return vectors_.size(); }

  // Adds sim(i, j) to row[j] for every j after i (row holds a place for every sentence).
  void add_later(size_t i, std::vector<double>& row) const {
    for_shared(i, [&](const std::vector<Posting>& list, size_t place, double weight) {
      for (size_t k = place + 1; k < list.size(); ++k) row[list[k].sentence] += weight * list[k].weight;
    });
  }

  // Adds sim(i, j) to row[j] for every j but i.
  void add_all(size_t i, std::vector<double>& row) const {
    for_shared(i, [&](const std::vector<Posting>& list, size_t place, double weight) {
      for (size_t k = 0; k < list.size(); ++k) {
        if (k != place) row[list[k].sentence] += weight * list[k].weight;
      }
    });
  }

 private:
  struct Posting {
    uint32_t sentence;
    double weight;
  };

  // Calls f(list, place, weight) for each token of sentence i, in token order: the token's list, the
  // place of i in it and i's weight.
  template <class F>
  void for_shared(size_t i, F&& f) const {
    for (size_t t = 0; t < vectors_[i].size(); ++t) {
      const auto& [id, weight] = vectors_[i][t];
      f(postings_[id], places_[i][t], weight);
    }
  }

  const std::vector<Vector>& vectors_;
  std::vector<std::vector<Posting>> postings_;  // by token: the sentences that hold it, in order
  std::vector<std::vector<uint32_t>> places_;   // by sentence and token: its place in the token's list
};

// ---- rank
// -----------------------------------------------------------------------------------------------------

// One row of a rank pass: sentence l hands share_l of each link on to the sentences after it (into
// next_after) and takes their shares back (the result). Four partial sums let the loop run in vector
// registers.
double pass_on(const double* __restrict row, size_t count, double share_l,
               const double* __restrict share_after, double* __restrict next_after) {
  double into[4] = {0, 0, 0, 0};
  size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    for (size_t u = 0; u < 4; ++u) {
      next_after[k + u] += row[k + u] * share_l;
      into[u] += row[k + u] * share_after[k + u];
    }
  }
  double into_l = (into[0] + into[1]) + (into[2] + into[3]);
  for (; k < count; ++k) {
    next_after[k] += row[k] * share_l;
    into_l += row[k] * share_after[k];
  }
  return into_l;
}

// Calls f(l, later) for each sentence l but the last, later pointing at sim(l, j) for j = l + 1 .. n - 1.
template <class F>
void for_each_later_row(const Similarity& sim, F&& f) {
  const size_t n = sim.size();
  std::vector<double> row(n, 0.0);
  for (size_t l = 0; l + 1 < n; ++l) {
    sim.add_later(l, row);
    f(l, row.data() + l + 1);
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(l) + 1, row.end(), 0.0);
  }
}

// PageRank with damping over the weighted graph, 40 passes, scaled so the best is 1. A sentence joined to
// no other passes nothing on.
std::vector<double> graph_rank(const Similarity& sim) {
  const size_t n = sim.size();
  std::vector<double> out(n, 0.0);
  for_each_later_row(sim, [&](size_t l, const double* later) {
    for (size_t r = l + 1; r < n; ++r) {
      out[l] += later[r - l - 1];
      out[r] += later[r - l - 1];
    }
  });
  const double teleport = (1 - DAMPING) / static_cast<double>(n);
  std::vector<double> score(n, 1.0 / static_cast<double>(n));
  std::vector<double> share(n);
  std::vector<double> next(n);
  for (int pass = 0; pass < RANK_PASSES; ++pass) {
    for (size_t l = 0; l < n; ++l) share[l] = out[l] > 0 ? score[l] * DAMPING / out[l] : 0.0;
    std::fill(next.begin(), next.end(), teleport);
    for_each_later_row(sim, [&](size_t l, const double* later) {
      next[l] += pass_on(later, n - l - 1, share[l], share.data() + l + 1, next.data() + l + 1);
    });
    score.swap(next);
  }
  const double best = std::max(0.0, *std::max_element(score.begin(), score.end()));
  if (best > 0) {
    for (double& value : score) value /= best;
  }
  return score;
}

size_t keyword_count(std::string_view lower_sentence) {
  return static_cast<size_t>(std::count_if(
      ANCHOR_KEYWORDS.begin(), ANCHOR_KEYWORDS.end(),
      [&](std::string_view word) { return lower_sentence.find(word) != std::string_view::npos; }));
}

// At least two white-space separated words after the first begin with an upper-case letter and hold a
// lower-case one: names, not abbreviations.
bool has_names(std::string_view sentence) {
  size_t word_index = 0;
  size_t names = 0;
  bool in_word = false;
  bool starts_upper = false;
  bool has_lower = false;
  auto end_word = [&] {
    if (in_word && word_index > 0 && starts_upper && has_lower) ++names;
    if (in_word) ++word_index;
    in_word = false;
  };
  for (size_t pos = 0; pos < sentence.size();) {
    const char32_t c = util::next_char(sentence, pos);
    if (util::is_white_space(c)) {
      end_word();
      continue;
    }
    if (!in_word) {
      in_word = true;
      starts_upper = is_upper(c);
      has_lower = false;
    }
    has_lower = has_lower || is_lower(c);
  }
  end_word();
  return names >= 2;
}

// ---- selection
// ----------------------------------------------------------------------------------------------

class Selection {
 public:
  Selection(const std::vector<Sentence>& sentences, const Similarity& sim)
      : sentences_(sentences),
        sim_(sim),
        chosen_(sentences.size(), false),
        nearest_(sentences.size(), 0.0),
        row_(sentences.size(), 0.0) {}

  void choose(size_t j) {
    chosen_[j] = true;
    used_ += sentences_[j].chars + 1;
    sim_.add_all(j, row_);
    for (size_t i = 0; i < nearest_.size(); ++i) nearest_[i] = std::max(nearest_[i], row_[i]);
    std::fill(row_.begin(), row_.end(), 0.0);
  }
  bool chosen(size_t i) const { return chosen_[i]; }
  // The largest similarity with a chosen sentence (0 when none).
  double nearest(size_t i) const { return nearest_[i]; }
  size_t used() const { return used_; }

  std::string joined() const {
    std::string out;
    for (size_t i = 0; i < sentences_.size(); ++i) {
      if (!chosen_[i]) continue;
      if (!out.empty()) out += ' ';
      out += sentences_[i].text;
    }
    return out;
  }

 private:
  const std::vector<Sentence>& sentences_;
  const Similarity& sim_;
  std::vector<bool> chosen_;
  std::vector<double> nearest_;
  std::vector<double> row_;  // the similarities of the sentence being chosen
  size_t used_ = 0;
};

void choose_anchors(Selection& selection, const std::vector<bool>& is_anchor,
                    const std::vector<double>& boosted, size_t budget) {
  std::vector<size_t> anchors;
  for (size_t i = 0; i < is_anchor.size(); ++i) {
    if (is_anchor[i] && !selection.chosen(i)) anchors.push_back(i);
  }
  std::stable_sort(anchors.begin(), anchors.end(),
                   [&](size_t a, size_t b) { return boosted[a] > boosted[b]; });
  for (const size_t a : anchors) {
    if (selection.nearest(a) >= ANCHOR_SIMILARITY_LIMIT) continue;
    selection.choose(a);
    if (selection.used() >= budget) return;
  }
}

// Maximal marginal relevance: the most relevant sentence that repeats the chosen ones least; the
// earliest wins a tie.
void fill_by_relevance(Selection& selection, const std::vector<double>& boosted, double top, size_t budget) {
  while (selection.used() < budget) {
    std::optional<size_t> best;
    double best_value = 0;
    for (size_t i = 0; i < boosted.size(); ++i) {
      if (selection.chosen(i)) continue;
      const double redundancy = REDUNDANCY_WEIGHT * std::max(selection.nearest(i), 0.0);
      const double value = boosted[i] / top * RELEVANCE_WEIGHT - redundancy;
      if (!best || value > best_value) {
        best = i;
        best_value = value;
      }
    }
    if (!best) return;
    selection.choose(*best);
  }
}

search::StemmerCode stemmer_of(std::string_view language) {
  if (language == "ru") return search::STEMMER_RUSSIAN;
  if (language == "en") return search::STEMMER_ENGLISH;
  return search::NO_STEMMER;
}

}  // namespace

std::string compress_transcript(std::string_view text, std::string_view language) {
  const size_t total_chars = util::char_count(text);
  if (total_chars < SIZE_GATE_CHARS) return std::string(text);
  const std::vector<Sentence> sentences = split_sentences(text);
  const size_t n = sentences.size();
  if (n <= COUNT_GATE_SENTENCES) return std::string(text);

  const search::StemmerCode stemmer = stemmer_of(language);
  Vocabulary vocabulary;
  std::vector<std::vector<uint32_t>> tokens;
  tokens.reserve(n);
  for (const auto& sentence : sentences)
    tokens.push_back(sentence_tokens(sentence.text, stemmer, vocabulary));
  const std::vector<Vector> vectors = tfidf_vectors(tokens, vocabulary.size());
  const Similarity sim(vectors, vocabulary.size());
  const std::vector<double> score = graph_rank(sim);

  std::vector<double> boosted(n);
  std::vector<bool> is_anchor(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string lower = util::to_lower_unicode(sentences[i].text);
    const size_t keywords = keyword_count(lower);
    const bool digit = has_ascii_digit(sentences[i].text);
    boosted[i] = score[i] * (1 + KEYWORD_BOOST * static_cast<double>(keywords) + (digit ? DIGIT_BOOST : 0.0));
    is_anchor[i] = digit || keywords > 0 || has_names(sentences[i].text);
  }
  const double top = std::max({*std::max_element(boosted.begin(), boosted.end()), 0.0, TOP_FLOOR});

  const auto budget = static_cast<size_t>(BUDGET_SHARE * static_cast<double>(total_chars));
  Selection selection(sentences, sim);
  for (const size_t fixed : {size_t{0}, size_t{1}, n - 2, n - 1}) selection.choose(fixed);
  if (selection.used() < budget) choose_anchors(selection, is_anchor, boosted, budget);
  fill_by_relevance(selection, boosted, top, budget);
  return selection.joined();
}

}  // namespace zaltrin::compress
