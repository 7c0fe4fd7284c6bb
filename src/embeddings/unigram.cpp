/*
 * Builds a byte trie from a scored vocabulary and uses it to cut words into piece ids. build sorts
 * the pieces, lays the trie out in one array and fixes the score of an unknown character. encode
 * goes through a word from left to right, takes from the trie the pieces that start at each
 * character, and walks back along the best path to produce the ids.
 */
#include "embeddings/unigram.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "util/unicode_text.h"

namespace zaltrin::embeddings {

namespace {

// How much less likely than the least likely piece an unknown character is.
constexpr double UNKNOWN_PENALTY = 10.0;

}  // namespace

std::expected<UnigramModel, std::string> UnigramModel::build(
    std::vector<std::pair<std::string, double>> vocab, std::optional<uint32_t> unk_id, bool byte_fallback) {
  if (unk_id && vocab.empty()) return std::unexpected("Unigram: the vocabulary is empty but unk_id is set");
  if (unk_id && *unk_id >= vocab.size())
    return std::unexpected("Unigram: unk_id lies outside the vocabulary");
  if (vocab.size() > std::numeric_limits<uint32_t>::max())
    return std::unexpected("Unigram: vocabulary too large");

  UnigramModel model;
  model.unk_id_ = unk_id;
  model.byte_fallback_ = byte_fallback;
  model.scores_.reserve(vocab.size());
  double min_score = std::numeric_limits<double>::infinity();
  for (const auto& [piece, score] : vocab) {
    model.scores_.push_back(score);
    min_score = std::min(min_score, score);
  }
  model.unk_score_ = min_score - UNKNOWN_PENALTY;

  // Ids in byte order of their pieces; equal pieces keep id order, so the last id of a piece wins. The
  // first eight bytes of each piece, big-endian, settle most comparisons without reading the piece.
  struct Sorted {
    uint64_t head;
    std::string_view piece;
    uint32_t id;
  };
  std::vector<Sorted> sorted;
  sorted.reserve(vocab.size());
  for (uint32_t id = 0; id < vocab.size(); ++id) {
    const std::string& piece = vocab[id].first;
    uint64_t head = 0;
    // Shorter pieces are padded with zero bytes: "ab" gives 0x6162000000000000. A piece that
    // really continues with zero bytes has the same head, so equal heads still need the full
    // comparison.
    for (size_t i = 0; i < 8; ++i) head = head << 8 | (i < piece.size() ? static_cast<uint8_t>(piece[i]) : 0);
    sorted.push_back({head, piece, id});
  }
  std::sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
    if (a.head != b.head) return a.head < b.head;
    if (const int order = a.piece.compare(b.piece); order != 0) return order < 0;
    return a.id < b.id;
  });

  // The children of a node are appended together, so they lie side by side; nodes are then taken
  // depth first, which keeps the pieces being read in the cache.
  struct Range {
    // sorted[lo, hi) holds the pieces that begin with the depth bytes on the path from the root to
    // this node.
    uint32_t node;
    size_t lo, hi, depth;
  };
  size_t total_bytes = 0;
  for (const auto& entry : vocab) total_bytes += entry.first.size();
  model.nodes_.reserve(total_bytes + 1);
  model.nodes_.push_back(Node{});
  std::vector<Range> pending{{0, 0, sorted.size(), 0}};
  while (!pending.empty()) {
    const Range range = pending.back();
    pending.pop_back();
    size_t lo = range.lo;
    // A piece that ends at this node sorts before its continuations, so such pieces stand at the
    // front of the range; past them each piece has a byte at position depth.
    while (lo < range.hi && sorted[lo].piece.size() == range.depth) {
      model.nodes_[range.node].id = static_cast<int32_t>(sorted[lo++].id);
    }
    const auto first_child = static_cast<uint32_t>(model.nodes_.size());
    // A node can have 256 children, one more than uint8_t can hold.
    uint16_t count = 0;
    for (size_t i = lo; i < range.hi;) {
      const auto byte = static_cast<uint8_t>(sorted[i].piece[range.depth]);
      size_t j = i;
      while (j < range.hi && static_cast<uint8_t>(sorted[j].piece[range.depth]) == byte) ++j;
      Node node;
      node.label = byte;
      model.nodes_.push_back(node);
      pending.push_back({static_cast<uint32_t>(model.nodes_.size() - 1), i, j, range.depth + 1});
      ++count;
      i = j;
    }
    model.nodes_[range.node].first_child = first_child;
    model.nodes_[range.node].child_count = count;
  }
  model.nodes_.shrink_to_fit();
  return model;
}

const UnigramModel::Node* UnigramModel::child(const Node& node, uint8_t byte) const {
  auto begin = nodes_.begin() + node.first_child;
  auto end = begin + node.child_count;
  // build appends the children in ascending unsigned byte order, which the binary search relies
  // on; a leaf gives an empty range and so null.
  auto found = std::lower_bound(begin, end, byte, [](const Node& n, uint8_t b) { return n.label < b; });
  return found != end && found->label == byte ? &*found : nullptr;
}

template <class Found>
void UnigramModel::for_each_prefix(std::string_view text, Found found) const {
  const Node* node = &nodes_[0];
  for (size_t i = 0; i < text.size(); ++i) {
    node = child(*node, static_cast<uint8_t>(text[i]));
    if (!node) return;
    // Tested only after a step down, so length is at least 1 and an empty piece, whose id sits on
    // the root, is not reported.
    if (node->id >= 0) found(i + 1, static_cast<uint32_t>(node->id));
  }
}

std::optional<uint32_t> UnigramModel::piece_id(std::string_view piece) const {
  const Node* node = &nodes_[0];
  for (char ch : piece) {
    node = child(*node, static_cast<uint8_t>(ch));
    if (!node) return std::nullopt;
  }
  if (node->id < 0) return std::nullopt;
  return static_cast<uint32_t>(node->id);
}

std::expected<void, std::string> UnigramModel::encode(std::string_view word,
                                                      std::vector<uint32_t>& ids) const {
  if (word.empty()) return {};
  // best[k]: the best path over the first k bytes, ending with the piece id that starts at `start`.
  struct Best {
    double score = 0;
    int64_t start = -1;
    uint32_t id = 0;
  };
  std::vector<Best> best(word.size() + 1);
  auto offer = [&](size_t end, size_t start, uint32_t id, double score) {
    Best& target = best[end];
    // A start of -1 marks an end not reached yet; without that test the initial score of 0 would
    // beat negative scores. On equal scores the earlier offer stays. With "a" at -1, "b" at -2 and
    // "ab" at -2.5, end 2 is offered -2.5 first and then -3, and keeps "ab".
    if (target.start < 0 || score > target.score) target = {score, static_cast<int64_t>(start), id};
  };
  for (size_t start = 0; start < word.size();) {
    const double before = best[start].score;
    const size_t char_bytes =
        std::min(util::utf8_lead_length(static_cast<unsigned char>(word[start])), word.size() - start);
    bool covers_character = false;
    for_each_prefix(word.substr(start), [&](size_t length, uint32_t id) {
      offer(start + length, start, id, scores_[id] + before);
      if (length == char_bytes) covers_character = true;
    });
    // Only a piece of exactly this character counts, even when a longer one starts here. So the
    // end of each character is reached, and best[start] holds a path whenever the loop comes to
    // it.
    if (!covers_character) {
      if (!unk_id_)
        return std::unexpected("Unigram: an unknown character needs unk_id, which the model lacks");
      offer(start + char_bytes, start, *unk_id_, unk_score_ + before);
    }
    start += char_bytes;
  }

  // Walk back from the end; consecutive unknown pieces are fused into one.
  struct Piece {
    size_t start, end;
    std::optional<uint32_t> id;  // none: fused unknown text
  };
  std::vector<Piece> pieces;
  for (size_t end = word.size(); end > 0;) {
    const Best& node = best[end];
    const auto start = static_cast<size_t>(node.start);
    if (unk_id_ && node.id == *unk_id_) {
      // The walk goes from right to left, so a run grows by moving its start: unknown [2, 3) and
      // then unknown [1, 2) become [1, 3).
      if (!pieces.empty() && !pieces.back().id && pieces.back().start == end) {
        pieces.back().start = start;
      } else {
        pieces.push_back({start, end, std::nullopt});
      }
    } else {
      pieces.push_back({start, end, node.id});
    }
    end = start;
  }
  // ids is first touched here, after the last point of failure, so a failed call leaves it as it
  // was.
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
    if (piece->id) {
      ids.push_back(*piece->id);
      continue;
    }
    const std::string_view text = word.substr(piece->start, piece->end - piece->start);
    if (auto known = piece_id(text)) {
      ids.push_back(*known);
      continue;
    }
    if (byte_fallback_) {
      std::vector<uint32_t> bytes;
      for (char ch : text) {
        auto id = piece_id(fmt::format("<0x{:02X}>", static_cast<unsigned char>(ch)));
        if (!id) break;
        bytes.push_back(*id);
      }
      // All or nothing: "é" becomes <0xC3> and <0xA9>, but if one of the two is missing from the
      // vocabulary, the run falls through to a single unknown id.
      if (bytes.size() == text.size()) {
        ids.insert(ids.end(), bytes.begin(), bytes.end());
        continue;
      }
    }
    ids.push_back(*unk_id_);
  }
  return {};
}

}  // namespace zaltrin::embeddings
