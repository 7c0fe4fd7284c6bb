#pragma once
// The Unigram subword model of tokenizer.json: a vocabulary of pieces with log-probability scores. A
// word is cut by Viterbi into the pieces of the highest total score; a character that no piece covers
// becomes the unknown piece (score: the lowest score minus 10), and runs of unknown pieces are fused
// into one.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zaltrin::embeddings {

class UnigramModel {
 public:
  // Pieces with their scores, in id order. Fails when unk_id lies outside the vocabulary.
  [[nodiscard]] static std::expected<UnigramModel, std::string> build(
      std::vector<std::pair<std::string, double>> vocab, std::optional<uint32_t> unk_id, bool byte_fallback);

  // Appends the ids of one pre-tokenised word (valid UTF-8). Fails only when a character needs the
  // unknown piece and the model has none.
  [[nodiscard]] std::expected<void, std::string> encode(std::string_view word,
                                                        std::vector<uint32_t>& ids) const;

  // The id of a piece (the last one when a piece is listed twice).
  std::optional<uint32_t> piece_id(std::string_view piece) const;

  size_t size() const { return scores_.size(); }

 private:
  // A byte trie over the pieces, children of a node stored together and sorted by byte.
  struct Node {
    uint32_t first_child = 0;
    int32_t id = -1;  // the piece ending here
    uint16_t child_count = 0;
    uint8_t label = 0;
  };
  // Calls found(length, id) for every piece that is a prefix of text, shortest first.
  template <class Found>
  void for_each_prefix(std::string_view text, Found found) const;
  const Node* child(const Node& node, uint8_t byte) const;

  std::vector<Node> nodes_;
  std::vector<double> scores_;
  std::optional<uint32_t> unk_id_;
  double unk_score_ = 0;
  bool byte_fallback_ = false;
};

}  // namespace zaltrin::embeddings
