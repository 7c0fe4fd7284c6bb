/*
 * Gives tests a tiny encoder model on disk and computes by itself the vectors the engine must
 * answer with it. A Python script makes each model once per option set, into a folder that lasts
 * as long as the process, and callers get copies. The expected vectors come from a table formula,
 * pooled and scaled here in plain arithmetic, so they don't depend on ONNX Runtime.
 */
#include "support/embeddings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>

#include "support/audio_fixtures.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace zaltrin::test {

namespace fs = std::filesystem;

fs::path ort_library() {
  return build_resource_dir() / "ort" / "libonnxruntime.so.1";
}

fs::path embeddings_fixture(const std::string& name) {
  return tests_source_dir() / "embeddings" / "fixtures" / name;
}

void make_tiny_model(const fs::path& out, const TinyModelOptions& options) {
  static std::mutex mutex;
  static TempDir* made_dir = new TempDir();  // kept to the end of the process
  static std::map<std::string, fs::path> made;
  // Held while the script runs too, so two threads asking for the same options don't make the
  // model twice.
  std::lock_guard lock(mutex);
  const std::string key =
      std::to_string(options.dims) + "-" + options.output + (options.one_direction ? "-one" : "");
  auto found = made.find(key);
  if (found == made.end()) {
    const fs::path model = made_dir->path() / ("tiny-" + key + ".onnx");
    std::vector<std::string> args = {"/usr/bin/python3",
                                     embeddings_fixture("make_tiny_model.py").string(),
                                     model.string(),
                                     "--dims",
                                     std::to_string(options.dims),
                                     "--output",
                                     options.output};
    if (options.one_direction) args.push_back("--one-direction");
    // On failure this returns before the model is entered in the map, so the next call runs the
    // script again.
    ASSERT_TRUE(run_tool(args)) << "the tiny encoder needs Debian's python3-onnx";
    found = made.emplace(key, model).first;
  }
  fs::create_directories(out.parent_path());
  fs::copy_file(found->second, out, fs::copy_options::overwrite_existing);
}

float tiny_table_value(int64_t id, size_t d) {
  // For ids from 0 up, the remainder is 0 to 96, so values run from -3 to 3 in steps of 1/16,
  // which a float holds exactly. Id 1 in dimension 0 gives (31 - 48) / 16 = -1.0625.
  return static_cast<float>((id * 31 + static_cast<int64_t>(d) * 17) % 97 - 48) / 16.0f;
}

std::vector<float> tiny_expected_vector(const std::vector<uint32_t>& ids) {
  constexpr size_t dims = 384;
  std::vector<double> sum(dims, 0.0);
  for (uint32_t id : ids) {
    for (size_t d = 0; d < dims; ++d) sum[d] += tiny_table_value(id, d);
  }
  double squares = 0;
  for (double& value : sum) {
    value /= std::max<double>(1.0, static_cast<double>(ids.size()));
    squares += value * value;
  }
  std::vector<float> out(dims, 0.0f);
  if (squares == 0) return out;
  for (size_t d = 0; d < dims; ++d) out[d] = static_cast<float>(sum[d] / std::sqrt(squares));
  return out;
}

void install_tiny_embeddings(const fs::path& data_dir, const std::string& tokenizer_fixture,
                             const TinyModelOptions& options) {
  const fs::path folder = data_dir / "embeddings" / "e5-small";
  // Goes first, since it creates the folder that the tokenizer is copied into.
  make_tiny_model(folder / "model.onnx", options);
  fs::copy_file(embeddings_fixture(tokenizer_fixture), folder / "tokenizer.json",
                fs::copy_options::overwrite_existing);
}

}  // namespace zaltrin::test
