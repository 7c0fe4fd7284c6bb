/*
 * Normalises text with a compiled map: parse splits the blob into trie units and replacement
 * texts, lookup walks the trie to one replacement, and normalize applies lookup across a text. ICU
 * cuts the text into grapheme clusters; short ones are looked up whole first, the rest character
 * by character. Text without a mapping is copied unchanged.
 */
#include "embeddings/charsmap.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

#include "util/unicode_text.h"

namespace zaltrin::embeddings {

namespace {

// A unit of the double-array trie (the darts-clone layout).
bool has_leaf(uint32_t unit) {
  return (unit >> 8) & 1;
}
uint32_t value_of(uint32_t unit) {
  return unit & ((1u << 31) - 1);
}
uint32_t label_of(uint32_t unit) {
  // Bit 31 stays in the result, so a unit that has it set never equals a key byte.
  return unit & ((1u << 31) | 0xff);
}
size_t offset_of(uint32_t unit) {
  // Bit 9 scales the offset by 256: a field of 3 gives 3 with the bit clear, and 3 << 8 = 768 with
  // it set.
  return static_cast<size_t>(unit >> 10) << ((unit & (1u << 9)) >> 6);
}

// Grapheme clusters of the text in this thread (the break iterator is not shared between threads).
icu::BreakIterator* grapheme_iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // A failed creation leaves null for the rest of the thread's life; normalize then maps by
    // character alone.
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

}  // namespace

std::expected<Charsmap, std::string> Charsmap::parse(std::span<const uint8_t> blob) {
  if (blob.size() < 4) return std::unexpected("Precompiled: the charsmap is too short");
  const uint32_t trie_bytes = static_cast<uint32_t>(blob[0]) | static_cast<uint32_t>(blob[1]) << 8 |
                              static_cast<uint32_t>(blob[2]) << 16 | static_cast<uint32_t>(blob[3]) << 24;
  // Subtracting from the blob size, at least 4 here, cannot wrap. A 20-byte blob allows a trie of
  // at most 16 bytes, or 4 units.
  if (trie_bytes % 4 != 0 || trie_bytes > blob.size() - 4) {
    return std::unexpected("Precompiled: the charsmap's trie does not fit it");
  }
  Charsmap map;
  map.units_.resize(trie_bytes / 4);
  for (size_t i = 0; i < map.units_.size(); ++i) {
    const uint8_t* at = blob.data() + 4 + 4 * i;
    map.units_[i] = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                    static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
  }
  map.replacements_.assign(reinterpret_cast<const char*>(blob.data()) + 4 + trie_bytes,
                           blob.size() - 4 - trie_bytes);
  if (!util::is_valid_utf8(map.replacements_)) {
    return std::unexpected("Precompiled: the charsmap's replacements are not UTF-8");
  }
  return map;
}

bool Charsmap::lookup(std::string_view key, std::string_view& replacement) const {
  if (units_.empty()) return false;
  // Every index is checked: a damaged trie finds nothing instead of reading past the blob.
  size_t node = offset_of(units_[0]);
  for (char ch : key) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == 0) break;
    // XOR with the byte picks the child's slot; the label check then proves that the slot belongs
    // to this parent, since the array interleaves the children of many nodes.
    node ^= byte;
    if (node >= units_.size()) return false;
    const uint32_t unit = units_[node];
    if (label_of(unit) != byte) return false;
    node ^= offset_of(unit);
    // The first leaf ends the walk, so with "a" and "ab" both mapped, the key "ab" gets the
    // replacement of "a". The value sits at the node's own offset, where a child for byte 0 would
    // be.
    if (has_leaf(unit)) {
      if (node >= units_.size()) return false;
      const size_t start = value_of(units_[node]);
      if (start >= replacements_.size()) return false;
      // A last text without a closing NUL runs to the end of the buffer.
      const size_t end = replacements_.find('\0', start);
      replacement =
          std::string_view(replacements_).substr(start, end == std::string::npos ? end : end - start);
      return true;
    }
  }
  return false;
}

std::string Charsmap::normalize(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  auto map_characters = [&](std::string_view cluster) {
    for (size_t at = 0; at < cluster.size();) {
      // The cap keeps a character from running past the end of its cluster.
      const size_t length =
          std::min(util::utf8_lead_length(static_cast<unsigned char>(cluster[at])), cluster.size() - at);
      const std::string_view character = cluster.substr(at, length);
      std::string_view replacement;
      out.append(lookup(character, replacement) ? replacement : character);
      at += length;
    }
  };

  icu::BreakIterator* graphemes = grapheme_iterator();
  if (!graphemes || text.empty()) {
    map_characters(text);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    map_characters(text);
    return out;
  }
  graphemes->setText(utext, status);
  // Boundaries in a UTF-8 UText are byte offsets, so they can cut the string view directly.
  int32_t start = graphemes->first();
  for (int32_t end = graphemes->next(); end != icu::BreakIterator::DONE;
       start = end, end = graphemes->next()) {
    const std::string_view cluster = text.substr(start, end - start);
    std::string_view replacement;
    // An "e" with a combining acute accent takes 3 bytes and is tried whole, so a mapping of the
    // pair can apply. A hit replaces the entire cluster, including bytes after the matched prefix.
    if (cluster.size() < 6 && lookup(cluster, replacement)) {
      out.append(replacement);
    } else {
      map_characters(cluster);
    }
  }
  utext_close(utext);
  return out;
}

}  // namespace zaltrin::embeddings
