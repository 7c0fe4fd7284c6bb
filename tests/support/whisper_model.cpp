/*
 * Writes the header, mel filters and vocabulary one after another in the order the loader reads
 * them, then stops where tensors would follow. Nothing in the file marks the sections, so a value
 * added, dropped or moved shifts all that comes after it.
 */
#include "whisper_model.h"

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace zaltrin::test {
namespace {

constexpr int32_t GGML_MAGIC = 0x67676d6c;
constexpr int32_t MEL_BANDS = 80;
constexpr int32_t FFT_BINS = 201;
constexpr int32_t VOCABULARY_WORDS = 256;

// Writes the bytes in the machine's own order.
void put(std::ofstream& out, int32_t value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// The length goes first, without a terminator: " w255" is the number 5 and then five bytes.
void put(std::ofstream& out, const std::string& word) {
  put(out, static_cast<int32_t>(word.size()));
  out.write(word.data(), static_cast<std::streamsize>(word.size()));
}

}  // namespace

void write_tensorless_whisper_model(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  put(out, GGML_MAGIC);
  // n_vocab (multilingual), audio ctx/state/heads/layers, text ctx/state/heads/layers, mels, f16 weights
  for (int32_t value : {51865, 1500, 64, 1, 1, 448, 64, 1, 1, MEL_BANDS, 1}) put(out, value);
  put(out, MEL_BANDS);
  put(out, FFT_BINS);
  // 80 * 201 = 16080 floats, so 64320 zero bytes.
  const std::vector<float> filters(static_cast<size_t>(MEL_BANDS) * FFT_BINS, 0.0f);
  out.write(reinterpret_cast<const char*>(filters.data()),
            static_cast<std::streamsize>(filters.size() * sizeof(float)));
  // A few words (the decoder looks up " "); whisper.cpp names the other tokens itself.
  put(out, VOCABULARY_WORDS);
  put(out, std::string(" "));
  // Starts at 1 because " " is word 0; together they make the 256 words announced.
  for (int32_t i = 1; i < VOCABULARY_WORDS; ++i) put(out, " w" + std::to_string(i));
}

}  // namespace zaltrin::test
