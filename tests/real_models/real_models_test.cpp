// Checks with real models (ctest -L real-models). No model can be fetched where CI runs, so each case
// reads its files from the folder named by ZALTRIN_MODELS_DIR and reports itself skipped, with the
// reason, when they are not there:
//   - a Whisper model under its catalogue file name (ggml-large-v3-turbo-q5_0.bin, ...);
//   - segmentation.onnx and embedding.onnx (scripts/fetch-models puts them into build/lib/zaltrin/
//     sherpa-models; point ZALTRIN_MODELS_DIR there or copy them);
//   - a language model under its catalogue file name (Qwen3-1.7B-Q4_K_M.gguf, ...).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "diarize/diarization_runner.h"
#include "models/catalog.h"
#include "support/audio_fixtures.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/whisper_model.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> models_dir() {
  const char* dir = std::getenv("ZALTRIN_MODELS_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return fs::path(dir);
}

// The first of `names` present in ZALTRIN_MODELS_DIR; none when the folder or the files are absent.
std::optional<fs::path> find_model(std::initializer_list<std::string> names) {
  auto dir = models_dir();
  if (!dir) return std::nullopt;
  for (const auto& name : names) {
    if (fs::is_regular_file(*dir / name)) return *dir / name;
  }
  return std::nullopt;
}

std::string wanted(std::initializer_list<std::string> names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : " or ") + name;
  return "needs " + text + " in ZALTRIN_MODELS_DIR (" + (models_dir() ? models_dir()->string() : "not set") +
         ")";
}

// whisper.cpp's samples/jfk.mp3 through the headless driver: the job ends "done" and its transcript holds
// "fellow Americans".
TEST(RealModels, WhisperTranscribesTheJfkSample) {
  std::initializer_list<std::string> names = {"ggml-large-v3-turbo-q5_0.bin", "ggml-large-v3-turbo.bin",
                                              "ggml-large-v3.bin"};
  auto model = find_model(names);
  if (!model) GTEST_SKIP() << wanted(names);
  const fs::path sample = build_resource_dir().parent_path().parent_path() / "samples" / "jfk.mp3";
  if (!fs::exists(sample)) GTEST_SKIP() << sample << " missing: run scripts/engines";

  TempDir home;
  const fs::path data = home.path() / "data" / "ru.zaltrin.desktop";
  auto target = models::whisper_model_path(data, model->filename().string());
  ASSERT_TRUE(target.has_value());
  fs::create_directories(target->parent_path());
  fs::create_symlink(*model, *target);
  queue_whisper_job(data, "jfk", sample, "en");
  HeadlessSession session(home.path(), {OPENMP_PASSIVE_WAIT}, {"--resources", build_resource_dir().string()});
  ASSERT_TRUE(session.ready());
  session.call("start_queue");
  ASSERT_TRUE(session.wait_event("queue:changed", 2, std::chrono::minutes(20)));
  EXPECT_EQ(session.call("list_jobs")["ok"]["jobs"][0]["status"], "done");
  EXPECT_EQ(session.close(), 0);

  auto db = storage::open_db(data / "zlt.db");
  ASSERT_TRUE(db.has_value());
  auto stmt = db->prepare("SELECT segments_json FROM transcripts WHERE job_id = 'jfk'");
  ASSERT_TRUE(stmt.has_value());
  auto row = stmt->step();
  ASSERT_TRUE(row.has_value() && *row);
  const std::string stored = stmt->get_text(0);
  EXPECT_NE(stored.find("fellow Americans"), std::string::npos) << stored;
}

// Two espeak-ng voices, one after the other: the diarization program finds two speakers.
TEST(RealModels, DiarizationTellsTwoVoicesApart) {
  auto segmentation = find_model({"segmentation.onnx"});
  auto embedding = find_model({"embedding.onnx"});
  if (!segmentation || !embedding) GTEST_SKIP() << wanted({"segmentation.onnx", "embedding.onnx"});
  const fs::path program = build_resource_dir() / "sherpa" / diarize::DIARIZE_EXE;
  if (!fs::exists(program)) GTEST_SKIP() << program << " missing: build it";

  TempDir dir;
  const std::string first =
      "The weather report says it will rain all afternoon, so take an umbrella with you.";
  const std::string second = "I would rather stay inside and read a book by the window until the evening.";
  ASSERT_TRUE(run_tool({"espeak-ng", "-v", "en+m3", "-w", (dir / "a.wav").string(), first + " " + first}));
  ASSERT_TRUE(run_tool(
      {"espeak-ng", "-v", "en+f4", "-p", "80", "-w", (dir / "b.wav").string(), second + " " + second}));
  ASSERT_TRUE(run_ffmpeg({"-i", (dir / "a.wav").string(), "-i", (dir / "b.wav").string(), "-filter_complex",
                          "[0:a][1:a]concat=n=2:v=0:a=1", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le",
                          (dir / "two.wav").string()}));

  diarize::DiarizationRequest request;
  request.program = program;
  request.segmentation_model = *segmentation;
  request.embedding_model = *embedding;
  request.wav = dir / "two.wav";
  request.threads = 2;
  double progress = 0;
  request.on_progress = [&progress](double fraction) { progress = fraction; };
  std::atomic<bool> stop{false};
  auto turns = diarize::run_diarization(request, stop);
  ASSERT_TRUE(turns.is_completed()) << (turns.is_failed() ? turns.error() : "canceled");
  std::set<std::string> speakers;
  for (const auto& turn : turns.value()) speakers.insert(turn.label);
  EXPECT_EQ(speakers.size(), 2u);
  EXPECT_EQ(progress, 1.0);
}

// The language-model program answers a summary prompt with the command line of the summaries.
TEST(RealModels, LanguageModelAnswersASummaryPrompt) {
  std::initializer_list<std::string> names = {"Qwen3-1.7B-Q4_K_M.gguf", "Qwen2.5-7B-Instruct-Q4_K_M.gguf"};
  auto model = find_model(names);
  if (!model) GTEST_SKIP() << wanted(names);
  const fs::path program = build_resource_dir() / "llama" / "llama-cli";
  if (!fs::exists(program)) GTEST_SKIP() << program << " missing: run scripts/engines";
  std::vector<std::string> args = {OPENMP_PASSIVE_WAIT, program.string()};
  for (auto& arg :
       llama_summary_arguments(*model,
                               "Summarise in one sentence: The team agreed to move the release to "
                               "Friday because the tests of the new importer are not finished.",
                               true)) {
    args.push_back(arg);
  }
  auto run = run_program("/usr/bin/env", args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find_first_not_of(" \r\n\t"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zaltrin::test
