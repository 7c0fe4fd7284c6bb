#pragma once
// Our reader of tokenizer.json files (the format of the Hugging Face tokenizers library), limited to
// the component types of the multilingual e5 models:
//   normaliser: Sequence, Precompiled (SentencePiece charsmap), Replace (String or Regex), or null;
//   pre-tokeniser: Metaspace (add_prefix_space or prepend_scheme spelling), or null;
//   model: Unigram;
//   post-processor: TemplateProcessing, or null;
//   added tokens (single_word, lstrip, rstrip, normalized), truncation and padding.
// Any other component type fails the load with an error text that names it.
//
// Encoding one text: added tokens are cut out first (those marked normalized after normalisation),
// the rest is normalised, pre-tokenised and cut into pieces by the model; then the text is truncated,
// the post-processor's special tokens are added and the result is padded.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::embeddings {

struct TokenizerParts;

class Tokenizer {
 public:
  [[nodiscard]] static std::expected<Tokenizer, std::string> load(const std::filesystem::path& file);
  [[nodiscard]] static std::expected<Tokenizer, std::string> from_json(std::string_view json);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // The ids of one text with the post-processor's special tokens. Ill-formed UTF-8 is read with
  // U+FFFD in place of the broken bytes.
  [[nodiscard]] std::expected<std::vector<uint32_t>, std::string> encode(std::string_view text) const;

  // The id of a token: an added token first, then the model's vocabulary.
  std::optional<uint32_t> token_to_id(std::string_view token) const;

 private:
  explicit Tokenizer(std::unique_ptr<TokenizerParts> parts);
  std::unique_ptr<TokenizerParts> parts_;
};

}  // namespace zaltrin::embeddings
