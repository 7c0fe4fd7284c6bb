#include "search/stem.h"

#include <libstemmer.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>

#include "util/unicode_text.h"

namespace zaltrin::search {
namespace {

constexpr std::array<const char*, 18> kAlgorithms = {
    "arabic",  "danish",    "dutch",      "english",  "finnish", "french",  "german",  "greek", "hungarian",
    "italian", "norwegian", "portuguese", "romanian", "russian", "spanish", "swedish", "tamil", "turkish"};

// Language codes in the order of their stemmer codes.
constexpr std::array<std::string_view, 18> kLanguages = {"ar", "da", "nl", "en", "fi", "fr",
                                                         "de", "el", "hu", "it", "no", "pt",
                                                         "ro", "ru", "es", "sv", "ta", "tr"};

constexpr std::array<bool, 128> kAsciiWordChar = [] {
  std::array<bool, 128> table{};
  for (int b = 0; b < 128; ++b)
    table[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
  return table;
}();

bool is_ascii_letter(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// One libstemmer instance per algorithm and thread, made on first use.
class StemmerCache {
 public:
  StemmerCache() = default;
  StemmerCache(const StemmerCache&) = delete;
  StemmerCache& operator=(const StemmerCache&) = delete;
  ~StemmerCache() {
    for (sb_stemmer* stemmer : stemmers_) {
      if (stemmer != nullptr) sb_stemmer_delete(stemmer);
    }
  }

  sb_stemmer* get(StemmerCode code) {
    if (code >= stemmers_.size()) return nullptr;
    if (stemmers_[code] == nullptr) stemmers_[code] = sb_stemmer_new(kAlgorithms[code], "UTF_8");
    return stemmers_[code];
  }

 private:
  std::array<sb_stemmer*, kAlgorithms.size()> stemmers_{};
};

StemmerCache& stemmers() {
  thread_local StemmerCache cache;
  return cache;
}

// Appends the stem of a lower-case word; the word itself when no stemmer is at hand.
void append_stem(std::string_view lower_word, StemmerCode code, std::string& out) {
  sb_stemmer* stemmer = stemmers().get(code);
  if (stemmer != nullptr && lower_word.size() <= static_cast<size_t>(INT_MAX)) {
    const sb_symbol* stem = sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(lower_word.data()),
                                            static_cast<int>(lower_word.size()));
    if (stem != nullptr) {
      out.append(reinterpret_cast<const char*>(stem), static_cast<size_t>(sb_stemmer_length(stemmer)));
      return;
    }
  }
  out.append(lower_word);
}

// Whether a character is one of the letters whose lower-case form is found here without tables:
// Latin-1 letters (U+00C0 to U+00FF without U+00D7 and U+00F7) and basic Cyrillic (U+0400 to U+045F).
bool is_common_letter(char32_t c) {
  return (c >= 0xc0 && c <= 0xff && c != 0xd7 && c != 0xf7) || (c >= 0x400 && c <= 0x45f);
}

// Lower-cases one word into out (replacing its content); answers whether the result holds a letter.
// Words made only of ASCII and the common letters above, whose lower-case forms are one-to-one
// mappings, are done here; any other word goes through the full mapping.
bool lower_word(std::string_view word, std::string& out) {
  out.resize(word.size());
  bool letter = false;
  size_t i = 0;
  while (i < word.size()) {
    const auto b = static_cast<unsigned char>(word[i]);
    if (b < 0x80) {
      letter = letter || is_ascii_letter(b);
      out[i] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      ++i;
      continue;
    }
    if (i + 1 >= word.size()) break;
    const auto b1 = static_cast<unsigned char>(word[i + 1]);
    unsigned char o0 = b;
    unsigned char o1 = b1;
    if (b == 0xc3 && b1 >= 0x80 && b1 <= 0xbf && b1 != 0x97 && b1 != 0xb7) {
      if (b1 <= 0x9e) o1 = b1 + 0x20;  // U+00C0..U+00DE -> U+00E0..U+00FE; ß and small letters stay
    } else if (b == 0xd0 && b1 >= 0x80 && b1 <= 0xbf) {
      if (b1 <= 0x8f) {  // U+0400..U+040F -> U+0450..U+045F
        o0 = 0xd1;
        o1 = b1 + 0x10;
      } else if (b1 <= 0x9f) {  // U+0410..U+041F -> U+0430..U+043F
        o1 = b1 + 0x20;
      } else if (b1 <= 0xaf) {  // U+0420..U+042F -> U+0440..U+044F
        o0 = 0xd1;
        o1 = b1 - 0x20;
      }
    } else if (!(b == 0xd1 && b1 >= 0x80 && b1 <= 0x9f)) {
      break;
    }
    out[i] = static_cast<char>(o0);
    out[i + 1] = static_cast<char>(o1);
    letter = true;
    i += 2;
  }
  if (i == word.size()) return letter;

  out = util::to_lower_unicode(word);
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
  const auto length = static_cast<int32_t>(out.size());
  for (int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && is_letter(static_cast<char32_t>(c))) return true;
  }
  return false;
}

}  // namespace

StemmerCode stemmer_for_language(std::string_view code) {
  if (code.size() != 2) return NO_STEMMER;
  for (size_t i = 0; i < kLanguages.size(); ++i) {
    if (kLanguages[i] == code) return static_cast<StemmerCode>(i);
  }
  return NO_STEMMER;
}

const char* snowball_algorithm(StemmerCode code) {
  return code < kAlgorithms.size() ? kAlgorithms[code] : nullptr;
}

bool is_letter(char32_t c) {
  if (c < 0x80) return is_ascii_letter(static_cast<unsigned char>(c));
  if (is_common_letter(c)) return true;
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return kAsciiWordChar[c];
  if (is_common_letter(c)) return true;
  const auto code = static_cast<UChar32>(c);
  if (u_isUAlphabetic(code)) return true;
  const int8_t category = u_charType(code);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string stem_word(std::string_view lower_word, StemmerCode stemmer) {
  std::string out;
  if (stemmer == NO_STEMMER) {
    out.assign(lower_word);
  } else {
    append_stem(lower_word, stemmer, out);
  }
  return out;
}

std::optional<std::string_view> WordSplitter::next() {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const size_t size = text_.size();
  // Whether the character at `at` is a word character; `after` is where the next one starts. Bytes that
  // are not UTF-8 are separators of their own.
  auto word_char_at = [&](size_t at, size_t& after) -> bool {
    const unsigned char b = bytes[at];
    if (b < 0x80) {
      after = at + 1;
      return kAsciiWordChar[b];
    }
    // U8_NEXT works on 32-bit offsets: decode from a window of at most four bytes.
    const auto window = static_cast<int32_t>(std::min<size_t>(size - at, 4));
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(bytes + at, i, window, c);
    after = at + static_cast<size_t>(i);
    return c >= 0 && is_word_char(static_cast<char32_t>(c));
  };
  size_t start = pos_;
  size_t after = 0;
  while (start < size && !word_char_at(start, after)) start = after;
  if (start >= size) {
    pos_ = size;
    return std::nullopt;
  }
  size_t end = after;
  while (end < size && word_char_at(end, after)) end = after;
  pos_ = end;
  return text_.substr(start, end - start);
}

WordIterator::WordIterator(std::string_view text, StemmerCode stemmer) : words_(text), stemmer_(stemmer) {}

std::optional<std::string_view> WordIterator::next_word() {
  // A word lower-cases to at least one character; only a stemmer could leave nothing, and such a word is
  // passed over.
  while (auto word = words_.next()) {
    const bool has_letter = lower_word(*word, lower_);
    if (stemmer_ == NO_STEMMER || !has_letter) return std::string_view(lower_);
    stem_.clear();
    append_stem(lower_, stemmer_, stem_);
    if (!stem_.empty()) return std::string_view(stem_);
  }
  return std::nullopt;
}

std::string stem_text(std::string_view text, StemmerCode stemmer) {
  std::string out;
  out.reserve(text.size());
  WordIterator words(text, stemmer);
  while (auto word = words.next_word()) {
    if (!out.empty()) out.push_back(' ');
    out.append(*word);
  }
  return out;
}

void stem_text_both(std::string_view text, StemmerCode stemmer, std::string& plain, std::string& stemmed) {
  plain.clear();
  stemmed.clear();
  plain.reserve(text.size());
  if (stemmer != NO_STEMMER) stemmed.reserve(text.size());
  WordSplitter words(text);
  std::string lower;
  while (auto word = words.next()) {
    const bool has_letter = lower_word(*word, lower);
    if (!plain.empty()) plain.push_back(' ');
    plain.append(lower);
    if (stemmer == NO_STEMMER) continue;
    const size_t before = stemmed.size();
    if (before != 0) stemmed.push_back(' ');
    const size_t word_start = stemmed.size();
    if (has_letter) {
      append_stem(lower, stemmer, stemmed);
      if (stemmed.size() == word_start) stemmed.resize(before);  // nothing left of the word
    } else {
      stemmed.append(lower);
    }
  }
  if (stemmer == NO_STEMMER) stemmed = plain;
}

}  // namespace zaltrin::search
