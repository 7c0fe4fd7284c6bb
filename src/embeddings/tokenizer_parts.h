#pragma once
// The components of a loaded tokenizer.json (shared by the reader and the encoder; not for other
// modules).
#include <unicode/regex.h>

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "embeddings/charsmap.h"
#include "embeddings/unigram.h"

namespace zaltrin::embeddings {

// Replace: every match of the pattern (a literal text or a regular expression) becomes content.
struct ReplaceRule {
  std::unique_ptr<icu::RegexPattern> pattern;
  std::string content;
};

using NormalizerStep = std::variant<Charsmap, ReplaceRule>;

enum class PrependScheme { Always, First, Never };

struct Metaspace {
  std::string replacement;  // one character, UTF-8
  PrependScheme prepend = PrependScheme::Always;
  bool split = true;
};

struct AddedToken {
  std::string content;
  uint32_t id = 0;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = false;
};

// Added tokens searched in one text: the leftmost match wins, the longest of those starting there.
struct TokenMatcher {
  struct Entry {
    std::string pattern;
    const AddedToken* token;
  };
  std::vector<Entry> entries;
  std::bitset<256> first_bytes;

  void add(std::string pattern, const AddedToken* token) {
    if (pattern.empty()) return;
    first_bytes.set(static_cast<unsigned char>(pattern[0]));
    entries.push_back({std::move(pattern), token});
  }
};

// One piece of the post-processor's template for a single text: the text itself, or the ids of a
// special token.
struct TemplatePiece {
  bool is_text = false;
  std::vector<uint32_t> ids;
};

enum class Direction { Right, Left };

struct Truncation {
  size_t max_length = 0;
  Direction direction = Direction::Right;
  bool only_second = false;  // a strategy that can only cut a second text, which we never have
};

struct Padding {
  std::optional<size_t> fixed_length;  // none: the longest of the batch, here the text itself
  size_t multiple_of = 0;
  uint32_t pad_id = 0;
  Direction direction = Direction::Right;
};

struct TokenizerParts {
  std::vector<NormalizerStep> normalizers;  // a Sequence flattened; empty: none
  std::optional<Metaspace> metaspace;
  std::optional<UnigramModel> model;
  std::optional<std::vector<TemplatePiece>> single_template;
  std::vector<AddedToken> added_tokens;  // special ones first, then the others, each in file order
  std::optional<Truncation> truncation;
  std::optional<Padding> padding;
  TokenMatcher raw_tokens;         // added tokens matched in the text as given
  TokenMatcher normalized_tokens;  // added tokens matched in the normalised text
};

}  // namespace zaltrin::embeddings
