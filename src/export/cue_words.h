#pragma once
// The words of subtitle cues (export/subtitle_cues.h): a segment's text split at white space, each word
// with its characters and the pause after it, and the running sums over a run of words that the cue
// rules ask for (its width, spoken words and share of the time).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::exports::cue {

// The place after a word, from the weakest cut to the strongest.
enum class Pause { Word, Clause, Sentence };

struct Token {
  std::string_view text;
  size_t chars = 0;
  Pause after = Pause::Word;
  bool spoken = true;  // false for the speaker's name that begins a cue
};

// The words of one cue or segment, after the speaker's name when a cue is to begin with it, with running
// sums that give the width of any run of them and its share of the time at once. One object serves
// segment after segment, so its buffers are made once.
class SegmentWords {
 public:
  // Starts over with these tokens, which take their share of span_ms.
  void assign(std::span<const Token> first, std::span<const Token> then, int64_t span_ms) {
    start(first, span_ms);
    tokens_.insert(tokens_.end(), then.begin(), then.end());
    index_from(first.size());
  }

  // Starts over with the tokens `first` (the speaker's name that begins a cue, or none).
  void start(std::span<const Token> first, int64_t span_ms) {
    span_ms_ = span_ms;
    single_blanks_ = false;
    if (first.empty()) {
      tokens_.clear();  // the most common case, where assign does more
    } else {
      tokens_.assign(first.begin(), first.end());
    }
    index_from(0);
  }

  // Adds the words of the text, split at white space, each with its characters and the pause after it;
  // false when the text is not well-formed UTF-8 (some of its words may have been added).
  bool push_words(const std::string& text);

  size_t size() const { return tokens_.size(); }
  std::span<const Token> tokens(size_t a, size_t b) const { return std::span(tokens_).subspan(a, b - a); }
  const Token& operator[](size_t i) const { return tokens_[i]; }

  // The characters of tokens [a, b), b > a, joined by single blanks.
  size_t width(size_t a, size_t b) const { return sums_[b].width - sums_[a].width - 1; }

  // The time of tokens [a, b) in proportion to their characters; the name takes none.
  int64_t share_ms(size_t a, size_t b) const {
    const size_t weight = sums_[b].weight - sums_[a].weight;
    const size_t total = sums_[tokens_.size()].weight;
    if (weight <= INT32_MAX && span_ms_ <= INT32_MAX)  // the product fits 64 bits
      return span_ms_ * static_cast<int64_t>(weight) / static_cast<int64_t>(total);
    return static_cast<int64_t>(span_ms_ * static_cast<__int128>(weight) / static_cast<__int128>(total));
  }

  // Whether share_ms(a, b) is within limit_ms, told without dividing where the products fit.
  bool share_within(size_t a, size_t b, int64_t limit_ms) const {
    const size_t weight = sums_[b].weight - sums_[a].weight;
    const size_t total = sums_[tokens_.size()].weight;
    if (weight > INT32_MAX || total > INT32_MAX || span_ms_ > INT32_MAX || limit_ms >= INT32_MAX)
      return share_ms(a, b) <= limit_ms;
    return span_ms_ * static_cast<int64_t>(weight) < (limit_ms + 1) * static_cast<int64_t>(total);
  }

  size_t spoken_count(size_t a, size_t b) const { return sums_[b].spoken - sums_[a].spoken; }

  // The first spoken token from a on (the speaker's name that begins a cue is not spoken).
  size_t first_spoken(size_t a) const {
    while (a < tokens_.size() && !tokens_[a].spoken) ++a;
    return a;
  }

  // Writes tokens [a, b), b > a, joined by single blanks at out; the end of what it wrote. Words that
  // stand so in their text are copied at once.
  char* write(char* out, size_t a, size_t b) const {
    if (single_blanks_) {  // the spoken words stand so, after the speaker's name
      for (; !tokens_[a].spoken; ++a) {
        out = std::ranges::copy(tokens_[a].text, out).out;
        if (a + 1 == b) return out;
        *out++ = ' ';
      }
      return std::copy(tokens_[a].text.data(), tokens_[b - 1].text.data() + tokens_[b - 1].text.size(), out);
    }
    for (size_t i = a; i < b; ++i) {
      const char* run = tokens_[i].text.data();
      const char* run_end = run + tokens_[i].text.size();
      // Each text is a std::string, so the byte after a word can be read: its terminator at the end.
      while (i + 1 < b && tokens_[i + 1].text.data() == run_end + 1 && *run_end == ' ')
        run_end += 1 + tokens_[++i].text.size();
      out = std::copy(run, run_end, out);
      if (i + 1 < b) *out++ = ' ';
    }
    return out;
  }

 private:
  struct Sums {  // of the tokens before, one blank after each
    size_t width = 0;
    size_t weight = 0;
    size_t spoken = 0;
  };

  // The running sums of the tokens from `first` on.
  void index_from(size_t first) {
    if (sums_.size() < tokens_.size() + 1) sums_.resize(tokens_.size() + 1);
    for (size_t i = first; i < tokens_.size(); ++i) {
      const Token& token = tokens_[i];
      const Sums& before = sums_[i];
      const size_t spoken = token.spoken ? 1 : 0;
      sums_[i + 1] = {before.width + token.chars + 1, before.weight + spoken * (token.chars + 1),
                      before.spoken + spoken};
    }
  }

  std::vector<Token> tokens_;
  int64_t span_ms_ = 0;
  bool single_blanks_ = false;  // the spoken words lie in one text, one blank between each two
  // For tokens_.size() + 1 entries and more: the vector only grows, and what lies past them is left over
  // from longer runs of words, so that a new run fills its sums without clearing them first.
  std::vector<Sums> sums_ = std::vector<Sums>(1);
};

}  // namespace zaltrin::exports::cue
