#pragma once
// The "Precompiled" normaliser of tokenizer.json: SentencePiece's compiled normalisation map (for the
// e5 model, NFKC plus SentencePiece's own rules). The blob is a 32-bit little-endian trie size, a
// double-array trie of that many bytes and then the replacement texts, each ended by a NUL byte; the
// trie maps a text to the offset of its replacement.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::embeddings {

class Charsmap {
 public:
  // Reads the decoded blob; fails on a blob too short for its trie or replacements that are not UTF-8.
  [[nodiscard]] static std::expected<Charsmap, std::string> parse(std::span<const uint8_t> blob);

  // Replaces each grapheme cluster shorter than 6 bytes whose bytes start with a mapped text by that
  // text's replacement (the shortest mapped prefix decides); other clusters are mapped character by
  // character. The input must be valid UTF-8.
  std::string normalize(std::string_view text) const;

  // The replacement of the shortest mapped prefix of key, or nothing.
  bool lookup(std::string_view key, std::string_view& replacement) const;

 private:
  std::vector<uint32_t> units_;
  std::string replacements_;
};

}  // namespace zaltrin::embeddings
