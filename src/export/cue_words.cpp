#include "export/cue_words.h"

#include <algorithm>
#include <array>
#include <optional>

#include "util/unicode_text.h"

namespace zaltrin::exports::cue {
namespace {

bool closing_mark(char32_t c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'}' || c == U'»' || c == U'”' ||
         c == U'’';
}

// The pause after each ASCII character, or none for a closing mark, which passes the question on to the
// character before it.
constexpr std::array<std::optional<Pause>, 128> ASCII_PAUSES = [] {
  std::array<std::optional<Pause>, 128> pauses;
  pauses.fill(Pause::Word);
  for (const char c : {'.', '!', '?'}) pauses[static_cast<size_t>(c)] = Pause::Sentence;
  for (const char c : {',', ';', ':'}) pauses[static_cast<size_t>(c)] = Pause::Clause;
  for (const char c : {'"', '\'', ')', ']', '}'}) pauses[static_cast<size_t>(c)] = std::nullopt;
  return pauses;
}();

// Steps pos past the run of printable ASCII and two-byte characters that are not white space (all but
// U+0085 and U+00A0) at pos, told without decoding: most of most words. The bytes end with a terminator,
// which ends the run. The characters of the run.
size_t word_run(const unsigned char* bytes, size_t& pos) {
  const unsigned char* at = bytes + pos;
  size_t two_byte = 0;
  for (;;) {
    if (static_cast<unsigned char>(*at - 0x21) < 0x5e) {
      ++at;
    } else if (static_cast<unsigned char>(*at - 0xc3) < 0x1d && (at[1] & 0xc0) == 0x80) {
      at += 2;
      ++two_byte;
    } else {
      break;
    }
  }
  const auto run = static_cast<size_t>(at - (bytes + pos));
  pos += run;
  return run - two_byte;
}

// What the character at pos is, which it steps past.
enum class CharKind { Space, Word, IllFormed };

CharKind next_char_kind(std::string_view text, size_t& pos) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char byte = bytes[pos];
  if (byte < 0x80) {
    ++pos;
    return byte == ' ' || (byte >= '\t' && byte <= '\r') ? CharKind::Space : CharKind::Word;
  }
  const size_t at = pos;
  if (byte >= 0xc2 && byte < 0xe0 && pos + 1 < text.size() && (bytes[pos + 1] & 0xc0) == 0x80) {
    pos += 2;
    return byte == 0xc2 && (bytes[at + 1] == 0x85 || bytes[at + 1] == 0xa0) ? CharKind::Space
                                                                            : CharKind::Word;
  }
  const char32_t c = util::next_char(text, pos);
  if (c == U'\uFFFD' && text.substr(at, pos - at) != "\uFFFD") return CharKind::IllFormed;
  return util::is_white_space(c) ? CharKind::Space : CharKind::Word;
}

// The word's last character, closing quotes and brackets passed over, tells the pause after it.
Pause pause_after(std::string_view word) {
  const auto last = static_cast<unsigned char>(word.back());
  if (last < 0x80 && ASCII_PAUSES[last]) return *ASCII_PAUSES[last];
  if (word.size() >= 2 && (last & 0xc0) == 0x80) {  // a letter of two bytes below U+0600 has no mark
    const auto lead = static_cast<unsigned char>(word[word.size() - 2]);
    const char32_t c = (lead & 0x1fU) << 6 | (last & 0x3fU);
    if (lead >= 0xc2 && lead < 0xd8 && c != U'»') return Pause::Word;
  }
  constexpr std::u32string_view SENTENCE_ENDS = U".!?…。！？؟";
  constexpr std::u32string_view CLAUSE_ENDS = U",;:，；：、،";
  for (size_t end = word.size(); end > 0;) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(word[start]) & 0xc0) == 0x80) --start;
    size_t pos = start;
    const char32_t c = util::next_char(word.substr(0, end), pos);
    end = start;
    if (closing_mark(c)) continue;
    if (c >= 0x80 && c < 0x600) return Pause::Word;  // letters of Latin, Greek, Cyrillic, ... (no mark)
    if (SENTENCE_ENDS.find(c) != std::u32string_view::npos) return Pause::Sentence;
    return CLAUSE_ENDS.find(c) != std::u32string_view::npos ? Pause::Clause : Pause::Word;
  }
  return Pause::Word;
}

}  // namespace

bool SegmentWords::push_words(const std::string& text) {
  const size_t first_word = tokens_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
  const size_t size = text.size();
  bool other_space = false;  // or a blank that does not stand alone after a word: not one blank between words
  for (size_t pos = 0; pos < size;) {
    if (bytes[pos] == ' ') {  // the blank after each word is passed with it
      ++pos;
      other_space = true;
      continue;
    }
    const size_t start = pos;
    size_t chars = 0;
    size_t end = pos;
    for (;;) {  // runs, and between them a character that a run does not tell
      chars += word_run(bytes, pos);
      end = pos;
      if (pos >= size) break;
      if (bytes[pos] == ' ') {
        ++pos;
        break;
      }
      const CharKind kind = next_char_kind(text, pos);
      if (kind == CharKind::IllFormed) return false;
      if (kind == CharKind::Space) {
        other_space = true;
        break;
      }
      ++chars;
    }
    if (chars == 0) continue;  // white space other than a blank
    const std::string_view word(text.data() + start, end - start);
    tokens_.push_back({word, chars, pause_after(word), true});
  }
  single_blanks_ = !other_space;
  index_from(first_word);
  return true;
}

}  // namespace zaltrin::exports::cue
