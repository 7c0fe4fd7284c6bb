#pragma once
// Embedding fixtures: the provisioned ONNX Runtime library, the tiny stand-in encoder made at test time
// with Debian's python3-onnx (tests/embeddings/fixtures/make_tiny_model.py) and the tokenizer.json
// fixtures, and the vectors the tiny encoder must give.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zaltrin::test {

// build/lib/zaltrin/ort/libonnxruntime.so.1, which scripts/engines provisions.
std::filesystem::path ort_library();

// Tests that run ONNX Runtime skip themselves with this reason when the library is missing.
#define ZALTRIN_SKIP_WITHOUT_ORT()                              \
  if (!std::filesystem::exists(::zaltrin::test::ort_library())) \
  GTEST_SKIP() << ::zaltrin::test::ort_library() << " missing: run scripts/engines"

// A file of tests/embeddings/fixtures.
std::filesystem::path embeddings_fixture(const std::string& name);

struct TinyModelOptions {
  int dims = 384;
  std::string output = "last_hidden_state";
  // Every token's row is (1, 0, ..., 0): every text with a token embeds to that unit vector.
  bool one_direction = false;
};

// Writes the tiny encoder to `out` (made once per process and option set, then copied).
void make_tiny_model(const std::filesystem::path& out, const TinyModelOptions& options = {});

// The tiny encoder's table: the hidden value of token `id` in dimension `d`.
float tiny_table_value(int64_t id, size_t d);

// The vector the engine must give for these ids under the tiny encoder: the mean of their table rows,
// scaled to unit length (all zero for no ids).
std::vector<float> tiny_expected_vector(const std::vector<uint32_t>& ids);

// <data>/embeddings/e5-small/ with the tiny encoder and a fixture tokenizer.
void install_tiny_embeddings(const std::filesystem::path& data_dir,
                             const std::string& tokenizer_fixture = "spm_tokenizer.json",
                             const TinyModelOptions& options = {});

}  // namespace zaltrin::test
