#pragma once
// The one word normalisation of the system: a text is cut into words (maximal runs of alphabetic or
// numeric characters), each word is lower-cased as a whole and, with a stemmer, reduced to its
// Snowball stem; the words are joined with single blanks. The full-text index, the archive search's
// query, the in-job word search and the key-sentence pre-selection all rest on it.
//
// Stemmers come from libstemmer; each thread keeps its own instances (they are not thread-safe), so
// every function here may be called from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zaltrin::search {

// Stemmer codes: 0 to 17 name one Snowball algorithm each (stemmer_for_language's table); NO_STEMMER
// means no stemming.
using StemmerCode = uint8_t;
inline constexpr StemmerCode NO_STEMMER = 255;
inline constexpr StemmerCode STEMMER_ENGLISH = 3;
inline constexpr StemmerCode STEMMER_RUSSIAN = 13;

// The stemmer of a transcript language code: an exact, case-sensitive match of one of the eighteen
// two-letter codes ("ar", "da", "nl", "en", "fi", "fr", "de", "el", "hu", "it", "no", "pt", "ro",
// "ru", "es", "sv", "ta", "tr"); anything else gives NO_STEMMER.
StemmerCode stemmer_for_language(std::string_view code);

// The libstemmer name of a stemmer code ("english", "russian", ...), or null for NO_STEMMER and any
// code outside the table.
const char* snowball_algorithm(StemmerCode code);

// Word character: Unicode Alphabetic, or general category Nd, Nl or No.
bool is_word_char(char32_t c);
// Letter: Unicode Alphabetic.
bool is_letter(char32_t c);

// The Snowball stem of one lower-case word; the word itself with NO_STEMMER or an unknown code.
std::string stem_word(std::string_view lower_word, StemmerCode stemmer);

// The words of a text as written: each call gives the next maximal run of word characters (a view
// into the text), or none at the end. Bytes that are not UTF-8 separate words.
class WordSplitter {
 public:
  explicit WordSplitter(std::string_view text) : text_(text) {}
  [[nodiscard]] std::optional<std::string_view> next();

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The normalised words of a text, one per call: lower-cased and, when the stemmer is set and the word
// holds a letter, stemmed. A returned view stays valid until the next call. Never gives an empty word.
class WordIterator {
 public:
  WordIterator(std::string_view text, StemmerCode stemmer);
  WordIterator(const WordIterator&) = delete;
  WordIterator& operator=(const WordIterator&) = delete;

  [[nodiscard]] std::optional<std::string_view> next_word();

 private:
  WordSplitter words_;
  StemmerCode stemmer_;
  std::string lower_;
  std::string stem_;
};

// The normalised text: the words of next_word joined with single blanks ("" when there is none).
std::string stem_text(std::string_view text, StemmerCode stemmer);

// stem_text(text, NO_STEMMER) into plain and stem_text(text, stemmer) into stemmed, in one pass over
// the text (each word is lower-cased once). Both outputs are overwritten.
void stem_text_both(std::string_view text, StemmerCode stemmer, std::string& plain, std::string& stemmed);

}  // namespace zaltrin::search
