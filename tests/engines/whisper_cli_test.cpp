// The real whisper-cli of the resource folder (built by scripts/engines) with a whisper.cpp model that has
// no weights: the runner's command line with the real voice-activity file, and a whole job through the
// headless driver. No real recogniser runs here (no real model can be had); what the model "hears" is
// noise, and only the program's own steps are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "asr/whisper_runner.h"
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

const fs::path& whisper_cli() {
  static const fs::path path = build_resource_dir() / "whisper" / "whisper-cli";
  return path;
}
const fs::path& vad_file() {
  static const fs::path path = build_resource_dir() / "sherpa-models" / "ggml-silero-v5.1.2.bin";
  return path;
}

#define REQUIRE_WHISPER()                                    \
  if (!fs::exists(whisper_cli()) || !fs::exists(vad_file())) \
  GTEST_SKIP() << whisper_cli() << " or " << vad_file() << " missing: run scripts/engines"

// A few seconds of speech (espeak-ng) as the job's 16 kHz mono WAV file, with silence around it.
void make_speech(const fs::path& wav) {
  const fs::path voice = wav.parent_path() / "voice.wav";
  ASSERT_TRUE(run_tool({"espeak-ng", "-w", voice.string(),
                        "And so my fellow Americans, ask not what your "
                        "country can do for you."}));
  ASSERT_TRUE(run_ffmpeg({"-i", voice.string(), "-af", "adelay=1000,apad=pad_dur=1", "-ar", "16000", "-ac",
                          "1", "-c:a", "pcm_s16le", wav.string()}));
}

TEST(WhisperCli, ReportsWhisperCpp191) {
  REQUIRE_WHISPER();
  auto run = run_program(whisper_cli(), {"--version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("whisper.cpp version: 1.9.1"), std::string::npos) << run.out;
}

// The runner's own argument list, voice activity included: exit 0, the speech segments it found on
// standard error, and a JSON file that the runner's strict reader accepts.
TEST(WhisperCli, RunsTheRunnersCommandLineWithTheVoiceActivityModel) {
  REQUIRE_WHISPER();
  TempDir dir;
  asr::WhisperRequest request;
  request.program = whisper_cli();
  request.model = dir / "ggml-large-v3-turbo-q5_0.bin";
  request.wav = dir / "job.wav";
  request.language = "en";
  request.output_base = dir / "job";
  request.vad_model = vad_file();
  request.threads = 2;
  write_tensorless_whisper_model(request.model);
  make_speech(request.wav);

  const auto args = asr::whisper_arguments(request);
  ASSERT_NE(std::find(args.begin(), args.end(), "--vad"), args.end());
  std::vector<std::string> env_args = {OPENMP_PASSIVE_WAIT, request.program.string()};
  env_args.insert(env_args.end(), args.begin(), args.end());
  auto run = run_program("/usr/bin/env", env_args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("detected 1 speech segments"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("progress ="), std::string::npos);
  auto file = asr::parse_whisper_file(read_file(dir / "job.json"));
  EXPECT_TRUE(file.has_value()) << (file ? "" : file.error());
}

// A model file under a catalogue name takes a job through the headless driver to "done".
TEST(WhisperCli, TakesAJobThroughTheHeadlessDriverToDone) {
  REQUIRE_WHISPER();
  TempDir home;
  const fs::path resources = home / "resources";
  const fs::path data = home.path() / "data" / "ru.zaltrin.desktop";
  const fs::path recording = home / "speech.wav";
  fs::create_directories(resources / "whisper");
  fs::create_directories(resources / "sherpa-models");
  fs::create_symlink(whisper_cli(), resources / "whisper" / "whisper-cli");
  fs::create_symlink(vad_file(), resources / "sherpa-models" / vad_file().filename());
  make_speech(recording);
  const auto& model = models::whisper_catalog().front();
  auto model_path = models::whisper_model_path(data, model.file);
  ASSERT_TRUE(model_path.has_value());
  write_tensorless_whisper_model(*model_path);
  queue_whisper_job(data, "j", recording, "en");
  HeadlessSession session(home.path(), {OPENMP_PASSIVE_WAIT}, {"--resources", resources.string()});
  ASSERT_TRUE(session.ready());
  EXPECT_EQ(session.call("start_queue")["ok"], nullptr);
  ASSERT_TRUE(session.wait_event("queue:changed", 2, std::chrono::minutes(5)));
  auto jobs = session.call("list_jobs")["ok"]["jobs"];
  EXPECT_EQ(jobs[0]["status"], "done") << jobs.dump();
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
