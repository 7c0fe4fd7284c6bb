// The key-sentence pre-selection as first written, with the whole similarity matrix in memory (the upper
// triangle, n * (n - 1) / 2 values): the reference compress_transcript must agree with byte for byte. Kept
// unchanged; only its name and namespace differ.
#include "compress/whole_matrix.h"

#include <sys/mman.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <vector>

#include "search/stem.h"
#include "util/unicode_text.h"

namespace zaltrin::compress::reference {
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

// The cosine similarities of every pair, kept once: the upper triangle row by row. An eight-hour
// transcript has about 6000 sentences, 144 MB of pairs; the memory is asked for in huge pages where
// the system has them, which saves most of the page faults of its first touch.
class Similarity {
 public:
  explicit Similarity(size_t n) : n_(n), count_(n * (n - 1) / 2), values_(allocate_zeroed(count_)) {}

  double operator()(size_t i, size_t j) const {
    if (i == j) return 0;
    return i < j ? values_[index(i, j)] : values_[index(j, i)];
  }
  double& upper(size_t i, size_t j) { return values_[index(i, j)]; }
  // The pairs (i, j) with j > i, in order of j.
  const double* row(size_t i) const { return values_.get() + index(i, i + 1); }
  size_t size() const { return n_; }

 private:
  struct Free {
    void operator()(double* values) const { std::free(values); }
  };
  using Values = std::unique_ptr<double[], Free>;

  static Values allocate_zeroed(size_t count) {
    constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;
    const size_t bytes = std::max<size_t>(count * sizeof(double), 1);
    const size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    void* memory = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
    if (memory == nullptr) throw std::bad_alloc();
    (void)madvise(memory, rounded, MADV_HUGEPAGE);
    std::memset(memory, 0, bytes);
    return Values(static_cast<double*>(memory));
  }

  size_t index(size_t i, size_t j) const { return i * (2 * n_ - i - 1) / 2 + (j - i - 1); }
  size_t n_;
  size_t count_;
  Values values_;
};

// Sums the products of shared tokens' weights through each token's list of sentences.
Similarity similarity_of(const std::vector<Vector>& vectors, size_t vocabulary_size) {
  std::vector<std::vector<std::pair<uint32_t, double>>> postings(vocabulary_size);
  for (size_t s = 0; s < vectors.size(); ++s) {
    for (const auto& [id, weight] : vectors[s]) postings[id].emplace_back(static_cast<uint32_t>(s), weight);
  }
  Similarity sim(vectors.size());
  for (const auto& list : postings) {
    for (size_t a = 0; a < list.size(); ++a) {
      for (size_t b = a + 1; b < list.size(); ++b) {
        sim.upper(list[a].first, list[b].first) += list[a].second * list[b].second;
      }
    }
  }
  return sim;
}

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

// PageRank with damping over the weighted graph, 40 passes, scaled so the best is 1. A sentence joined to
// no other passes nothing on.
std::vector<double> graph_rank(const Similarity& sim) {
  const size_t n = sim.size();
  std::vector<double> out(n, 0.0);
  for (size_t l = 0; l < n; ++l) {
    const double* row = sim.row(l);
    for (size_t r = l + 1; r < n; ++r) {
      out[l] += row[r - l - 1];
      out[r] += row[r - l - 1];
    }
  }
  const double teleport = (1 - DAMPING) / static_cast<double>(n);
  std::vector<double> score(n, 1.0 / static_cast<double>(n));
  std::vector<double> share(n);
  std::vector<double> next(n);
  for (int pass = 0; pass < RANK_PASSES; ++pass) {
    for (size_t l = 0; l < n; ++l) share[l] = out[l] > 0 ? score[l] * DAMPING / out[l] : 0.0;
    std::fill(next.begin(), next.end(), teleport);
    for (size_t l = 0; l + 1 < n; ++l)
      next[l] += pass_on(sim.row(l), n - l - 1, share[l], share.data() + l + 1, next.data() + l + 1);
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
      : sentences_(sentences), sim_(sim), chosen_(sentences.size(), false), nearest_(sentences.size(), 0.0) {}

  void choose(size_t j) {
    chosen_[j] = true;
    used_ += sentences_[j].chars + 1;
    for (size_t i = 0; i < nearest_.size(); ++i) nearest_[i] = std::max(nearest_[i], sim_(i, j));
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

std::string compress_with_whole_matrix(std::string_view text, std::string_view language) {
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
  const Similarity sim = similarity_of(tfidf_vectors(tokens, vocabulary.size()), vocabulary.size());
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

}  // namespace zaltrin::compress::reference
