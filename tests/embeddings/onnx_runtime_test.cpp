// The slot numbers we declare for the ONNX Runtime C API, checked against the provisioned library.
#include "embeddings/onnx_runtime.h"

#include <gtest/gtest.h>

#include "support/embeddings.h"
#include "support/temp_dir.h"

namespace zaltrin::embeddings {
namespace {

// Uses ADD_FAILURE because the ASSERT macros need a function returning void. The caller gets null
// on failure and must assert before using it.
std::shared_ptr<OnnxRuntime> load_runtime() {
  auto runtime = OnnxRuntime::load(test::ort_library());
  if (!runtime) ADD_FAILURE() << runtime.error();
  return runtime ? *runtime : nullptr;
}

TEST(OnnxRuntime, TheProvisionedLibraryAnswersThroughOurSlots) {
  ZALTRIN_SKIP_WITHOUT_ORT();
  auto runtime = load_runtime();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->version(), "1.28.2");
  // Passes a code and a message through a status object of the library, so the slots behind error
  // texts are tested before later checks rely on them.
  EXPECT_TRUE(runtime->status_round_trip(2, "a message").has_value());

  test::TempDir dir;
  test::make_tiny_model(dir / "tiny.onnx");
  auto session = runtime->open_session(dir / "tiny.onnx");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ((*session)->input_names(),
            (std::vector<std::string>{"input_ids", "attention_mask", "token_type_ids"}));
  EXPECT_EQ((*session)->output_names(), std::vector<std::string>{"last_hidden_state"});

  // Two rows of three tokens, the second padded after one token; type id 1 on the first token.
  const int64_t shape[] = {2, 3};
  // Row by row: indexes 0 to 2 are the first text, 3 to 5 the second, whose last two ids are
  // padding with mask 0.
  const std::vector<int64_t> ids = {5, 6, 7, 9, 1, 1};
  const std::vector<int64_t> mask = {1, 1, 1, 1, 0, 0};
  const std::vector<int64_t> types = {1, 0, 0, 0, 0, 0};
  const Int64Input inputs[] = {
      {"input_ids", shape, ids}, {"attention_mask", shape, mask}, {"token_type_ids", shape, types}};
  auto output = (*session)->run(inputs, "last_hidden_state");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->shape, (std::vector<int64_t>{2, 3, 384}));
  ASSERT_EQ(output->values.size(), 2u * 3 * 384);
  for (size_t position = 0; position < 6; ++position) {
    // The first two and the last dimension are enough to show a wrong stride or a shifted start.
    for (size_t d : {size_t{0}, size_t{1}, size_t{383}}) {
      // The tiny model gives table value x mask + type. Position 0 is the value of id 5 plus 1;
      // position 4 is padding, so 0. The values are compared exactly, without a tolerance.
      const float expected =
          test::tiny_table_value(ids[position], d) * static_cast<float>(mask[position]) + types[position];
      EXPECT_EQ(output->values[position * 384 + d], expected) << position << "/" << d;
    }
  }

  auto unknown_output = (*session)->run(inputs, "pooler_output");
  ASSERT_FALSE(unknown_output);
  EXPECT_NE(unknown_output.error().find("pooler_output"), std::string::npos);
  // The span stops before token_type_ids. The run must come back as an error text, not end the
  // process.
  auto missing_input = (*session)->run(std::span(inputs, 2), "last_hidden_state");
  EXPECT_FALSE(missing_input);
}

TEST(OnnxRuntime, FailuresAreTexts) {
  ZALTRIN_SKIP_WITHOUT_ORT();
  test::TempDir dir;
  // The file exists but cannot be loaded, which is a different failure from a missing library.
  test::write_file(dir / "libonnxruntime.so.1", "not a library");
  auto damaged = OnnxRuntime::load(dir / "libonnxruntime.so.1");
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().find("cannot load ONNX Runtime"), std::string::npos) << damaged.error();

  auto runtime = load_runtime();
  ASSERT_TRUE(runtime);
  test::write_file(dir / "model.onnx", "not a model");
  auto session = runtime->open_session(dir / "model.onnx");
  ASSERT_FALSE(session);
  EXPECT_FALSE(session.error().empty());
  // An absent file is refused when the session is opened, not later at the first run.
  EXPECT_FALSE(runtime->open_session(dir / "absent.onnx"));
}

}  // namespace
}  // namespace zaltrin::embeddings
