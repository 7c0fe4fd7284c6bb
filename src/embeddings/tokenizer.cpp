/*
 * Turns one text into the token ids a model takes, using the component settings held in
 * TokenizerParts. The constructor sorts the added tokens into two matchers, one for the raw and
 * one for the normalised text. Encoding cuts the text at the raw tokens, normalises each remaining
 * piece, cuts that at the normalised tokens and hands the words left over to the model, which
 * appends to the same id list. Truncation, template and padding then work on the finished list in
 * that order, because truncation reserves room for what the template adds.
 */
#include "embeddings/tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "embeddings/tokenizer_parts.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::embeddings {

namespace {

// A part of the text on its way through the pipeline: an added token's id, or text still to encode.
struct Split {
  // A view, so the string it was cut from must outlive the split.
  std::string_view text;
  std::optional<uint32_t> token;
  size_t start = 0;  // byte offset in the text it was cut from
};

// Word characters and white space as the reference tokenizer's regular expressions see them.
bool is_word_char(UChar32 c) {
  // The categories are tested one by one because ICU has no single "word" property; the
  // underscore, for instance, counts through connector punctuation.
  const int8_t type = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
         type == U_COMBINING_SPACING_MARK || type == U_DECIMAL_DIGIT_NUMBER ||
         type == U_CONNECTOR_PUNCTUATION || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL);
}

// The U8_ macros give a negative value for ill-formed bytes, which must not reach the cast to
// char32_t.
bool is_space(UChar32 c) {
  return c >= 0 && util::is_white_space(static_cast<char32_t>(c));
}

// Needs end > 0, since U8_PREV steps back from it; the callers test this first.
UChar32 char_before(std::string_view text, size_t end) {
  int32_t at = static_cast<int32_t>(end);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, at, c);
  return c;
}

UChar32 char_at(std::string_view text, size_t start) {
  int32_t at = static_cast<int32_t>(start);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), c);
  return c;
}

// The length in bytes of the character that ends at `end`, so that lstrip can step back over
// multi-byte blanks such as U+3000, which takes three.
size_t char_bytes_before(std::string_view text, size_t end) {
  int32_t at = static_cast<int32_t>(end);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, at, c);
  return end - static_cast<size_t>(at);
}

// The leftmost-longest match at or after `from`: (start, pattern index), or none.
std::optional<std::pair<size_t, size_t>> next_match(std::string_view text, size_t from,
                                                    const TokenMatcher& matcher) {
  for (size_t at = from; at < text.size(); ++at) {
    // Skips quickly over positions where no pattern can begin. The cast keeps bytes from 0x80 up
    // from becoming negative indexes.
    if (!matcher.first_bytes.test(static_cast<unsigned char>(text[at]))) continue;
    std::optional<size_t> longest;
    for (size_t i = 0; i < matcher.entries.size(); ++i) {
      const std::string& pattern = matcher.entries[i].pattern;
      if (text.compare(at, pattern.size(), pattern) != 0) continue;
      // The strict comparison keeps the earlier entry when two patterns are equal, so the order in
      // which tokens were added decides.
      if (!longest || pattern.size() > matcher.entries[*longest].pattern.size()) longest = i;
    }
    if (longest) return std::pair(at, *longest);
  }
  return std::nullopt;
}

// Cuts the added tokens out of the text; the pieces between them stay text. Empty pieces are dropped.
void split_on_tokens(std::string_view text, const TokenMatcher& matcher, std::vector<Split>& out) {
  size_t done = 0;  // the end of the last piece handed out
  size_t from = 0;  // where the next search starts
  while (!matcher.entries.empty()) {
    auto match = next_match(text, from, matcher);
    if (!match) break;
    const auto& [found_at, index] = *match;
    const AddedToken& token = *matcher.entries[index].token;
    size_t start = found_at;
    size_t stop = found_at + matcher.entries[index].pattern.size();
    // Set before the single_word test, so that a rejected match is stepped over and the loop moves
    // on. As `done` stays put, the rejected text becomes part of the next text piece.
    from = stop;
    if (token.single_word) {
      // With a single_word token "cat", "a cat." matches, but "catalog" does not because a word
      // character follows.
      const bool word_before = start > 0 && is_word_char(char_before(text, start));
      const bool word_after = stop < text.size() && is_word_char(char_at(text, stop));
      if (word_before || word_after) continue;
    }
    if (token.lstrip) {
      while (start > done && is_space(char_before(text, start))) start -= char_bytes_before(text, start);
    }
    if (token.rstrip) {
      while (stop < text.size() && is_space(char_at(text, stop))) {
        int32_t at = static_cast<int32_t>(stop);
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), c);
        stop = static_cast<size_t>(at);
      }
      // The next search must not begin inside blanks that this token has already taken.
      from = std::max(from, stop);
    }
    start = std::max(start, done);
    if (start > done) out.push_back({text.substr(done, start - done), std::nullopt, done});
    out.push_back({text.substr(start, stop - start), token.id, start});
    done = stop;
  }
  if (done < text.size()) out.push_back({text.substr(done), std::nullopt, done});
}

// Replaces every match of the rule's pattern. Offsets are UTF-16 units, so the cutting is done on
// the UnicodeString and converted back at the end. For a pattern of two or more blanks and the
// content " ", "a   b" matches at 1..4 and becomes "a b".
std::string replace_all(const ReplaceRule& rule, const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this string without copying it, so it has to stay alive and unchanged
  // during the search.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return text;
  const icu::UnicodeString content = icu::UnicodeString::fromUTF8(rule.content);
  icu::UnicodeString output;
  int32_t last = 0;
  bool changed = false;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    output.append(input, last, start - last);
    // Appended as plain text: a "$1" in the content is not read as a group reference.
    output.append(content);
    last = end;
    changed = true;
  }
  if (!changed) return text;
  output.append(input, last, input.length() - last);
  std::string result;
  output.toUTF8String(result);
  return result;
}

// Each step works on the result of the one before, so the order of the steps matters.
std::string normalize(const std::vector<NormalizerStep>& steps, std::string_view text) {
  std::string current(text);
  for (const NormalizerStep& step : steps) {
    if (const auto* map = std::get_if<Charsmap>(&step)) {
      current = map->normalize(current);
    } else {
      current = replace_all(std::get<ReplaceRule>(step), current);
    }
  }
  return current;
}

// Metaspace: blanks become the replacement character, which is put in front as the scheme says; the
// word then splits before every replacement character.
void pre_tokenize(const Metaspace& metaspace, std::string_view text, bool at_text_start,
                  std::vector<std::string>& words) {
  std::string replaced;
  replaced.reserve(text.size() + 8);
  // Text that already begins with a blank or the replacement character gets no second one in
  // front.
  const bool starts_replaced = text.starts_with(' ') || text.starts_with(metaspace.replacement);
  const bool prepend = !starts_replaced && (metaspace.prepend == PrependScheme::Always ||
                                            (metaspace.prepend == PrependScheme::First && at_text_start));
  if (prepend) replaced += metaspace.replacement;
  for (char ch : text) {
    // Only the plain space is replaced; tabs and other white space pass through unchanged.
    if (ch == ' ')
      replaced += metaspace.replacement;
    else
      replaced += ch;
  }
  if (!metaspace.split) {
    words.push_back(std::move(replaced));
    return;
  }
  const std::string_view all = replaced;
  size_t piece_start = 0;
  // The search starts at byte 1 so that a leading replacement character stays with its word. With
  // "▁" always put in front, "Hello world" becomes "▁Hello▁world" and then "▁Hello" and "▁world";
  // two blanks in a row give a "▁" of its own.
  for (size_t at = all.find(metaspace.replacement, 1); at != std::string_view::npos;
       at = all.find(metaspace.replacement, at + 1)) {
    if (at > piece_start) words.emplace_back(all.substr(piece_start, at - piece_start));
    piece_start = at;
  }
  if (piece_start < all.size()) words.emplace_back(all.substr(piece_start));
}

}  // namespace

// Cuts the text to the truncation length, leaving room for the special tokens added after it.
std::expected<void, std::string> truncate(const TokenizerParts& parts, std::vector<uint32_t>& ids) {
  if (!parts.truncation) return {};
  const Truncation& truncation = *parts.truncation;
  // Tested before the length, so this strategy gives an error even for a text that would fit.
  if (truncation.only_second) return std::unexpected("Truncation error: Second sequence not provided");
  size_t added = 0;
  if (parts.single_template) {
    // The text's own place in the template has no ids and adds nothing to the count.
    for (const TemplatePiece& piece : *parts.single_template) added += piece.ids.size();
  }
  // With a maximum of 512 and a template adding two ids, 510 are kept. The comparison stops the
  // unsigned subtraction from wrapping when the template alone fills the maximum.
  const size_t keep = truncation.max_length > added ? truncation.max_length - added : 0;
  if (ids.size() <= keep) return {};
  if (truncation.direction == Direction::Right) {
    ids.resize(keep);
  } else {
    ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(keep));
  }
  return {};
}

// Puts the ids into the text's place and the special ids around it: [5, 6] with the template {0},
// text, {2} gives [0, 5, 6, 2].
std::vector<uint32_t> apply_template(const TokenizerParts& parts, std::vector<uint32_t> ids) {
  if (!parts.single_template) return ids;
  std::vector<uint32_t> out;
  for (const TemplatePiece& piece : *parts.single_template) {
    const std::vector<uint32_t>& part = piece.is_text ? ids : piece.ids;
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

void pad(const TokenizerParts& parts, std::vector<uint32_t>& ids) {
  if (!parts.padding) return;
  const Padding& padding = *parts.padding;
  // Without a fixed length a single text is its own longest, so only the rounding below can add
  // padding.
  size_t length = padding.fixed_length.value_or(ids.size());
  // Rounds up: 10 ids with a multiple of 8 give 16. Zero switches the rounding off and must not
  // reach the modulo.
  if (padding.multiple_of > 0 && length % padding.multiple_of != 0) {
    length += padding.multiple_of - length % padding.multiple_of;
  }
  // Padding never shortens: ids longer than a fixed length stay as they are.
  if (ids.size() >= length) return;
  const auto missing = static_cast<std::ptrdiff_t>(length - ids.size());
  ids.insert(padding.direction == Direction::Right ? ids.end() : ids.begin(), missing, padding.pad_id);
}

// The matchers keep pointers into added_tokens, so that vector must not grow or be reassigned
// afterwards. Moving the Tokenizer is fine, since the parts stay at their place on the heap.
Tokenizer::Tokenizer(std::unique_ptr<TokenizerParts> parts) : parts_(std::move(parts)) {
  for (const AddedToken& token : parts_->added_tokens) {
    // Such a token is looked for in normalised text, so its own content has to go through the same
    // steps to be found there.
    if (token.normalized)
      parts_->normalized_tokens.add(normalize(parts_->normalizers, token.content), &token);
    else
      parts_->raw_tokens.add(token.content, &token);
  }
}
// Defaulted here because the header only declares TokenizerParts, and unique_ptr needs the full
// type to destroy it.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  for (const AddedToken& added : parts_->added_tokens) {
    if (added.content == token) return added.id;
  }
  return parts_->model->piece_id(token);
}

std::expected<std::vector<uint32_t>, std::string> Tokenizer::encode(std::string_view input) const {
  const TokenizerParts& parts = *parts_;
  // Declared outside the block because `input` may go on to view it for the rest of the call.
  std::string repaired;
  if (!util::is_valid_utf8(input)) {
    repaired = util::utf8_lossy(input);
    input = repaired;
  }

  std::vector<uint32_t> ids;
  std::vector<Split> pieces;
  split_on_tokens(input, parts.raw_tokens, pieces);
  std::vector<std::string> words;
  for (const Split& piece : pieces) {
    if (piece.token) {
      ids.push_back(*piece.token);
      continue;
    }
    // Must outlive parts_of_piece, whose splits view it.
    const std::string text = normalize(parts.normalizers, piece.text);
    std::vector<Split> parts_of_piece;
    split_on_tokens(text, parts.normalized_tokens, parts_of_piece);
    for (const Split& part : parts_of_piece) {
      if (part.token) {
        ids.push_back(*part.token);
        continue;
      }
      words.clear();
      if (parts.metaspace) {
        // Both offsets must be zero for the First scheme: in "<s>Hello" with "<s>" cut out,
        // "Hello" starts at 3 and gets no prefix.
        pre_tokenize(*parts.metaspace, part.text, piece.start == 0 && part.start == 0, words);
      } else {
        // Without a pre-tokeniser the whole part goes to the model as one word.
        words.emplace_back(part.text);
      }
      for (const std::string& word : words) {
        ZCHECK(parts.model->encode(word, ids));
      }
    }
  }
  ZCHECK(truncate(parts, ids));
  ids = apply_template(parts, std::move(ids));
  pad(parts, ids);
  return ids;
}

}  // namespace zaltrin::embeddings
