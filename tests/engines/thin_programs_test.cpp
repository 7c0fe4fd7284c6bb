// The thin engine programs (tools/engines) against the real libraries in the build's resource folder:
// the command lines the runners pass, the configuration the library reads from the records we declare,
// and a clear reason with a non-zero exit for every bad file or model.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;

// Only builds the path. Whether the program is there is left to REQUIRE_ENGINE in each test, which
// skips instead of failing.
fs::path program(const std::string& folder, const std::string& name) {
  return build_resource_dir() / folder / name;
}

// Skips the test unless the program and the library it loads are in the resource folder.
#define REQUIRE_ENGINE(path, library)            \
  if (!fs::exists(path) || !fs::exists(library)) \
  GTEST_SKIP() << (path) << " or " << (library) << " missing: run scripts/engines"

// Gives each test three input files: a valid recording, a text file that is no WAV, and a file
// that is no ONNX model. With them a test can break one input at a time and see which one the
// program complains about.
class ThinPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    // One second of silence: 16000 zero samples at 16 kHz, mono. It has to be a valid WAV so that
    // the run gets past the recording and on to the models.
    write_wav_s16(wav_, 16000, 1, std::vector<int16_t>(16000, 0));
    write_file(not_wav_, "not a recording");
    write_file(damaged_model_, "not an onnx model");
  }

  // Has to stay the first member: the paths below are built from it, and members are initialised
  // in the order they are declared.
  TempDir dir_;
  fs::path wav_ = dir_ / "job.wav";
  fs::path not_wav_ = dir_ / "notes.txt";
  fs::path damaged_model_ = dir_ / "damaged.onnx";
};

// ---- sherpa-onnx-offline-speaker-diarization -----------------------------------------------------------

class Diarization : public ThinPrograms {
 protected:
  fs::path exe_ = program("sherpa", "sherpa-onnx-offline-speaker-diarization");
  fs::path library_ = build_resource_dir() / "sherpa" / "libsherpa-onnx-c-api.so";

  // The runner's command line with three threads and two speakers.
  std::vector<std::string> runner_args(const fs::path& segmentation, const fs::path& embedding,
                                       const fs::path& wav) {
    // The recording goes last, and the tests rely on that when they insert further options just
    // before the end.
    return {"--segmentation.pyannote-model=" + segmentation.string(),
            "--embedding.model=" + embedding.string(),
            "--segmentation.num-threads=3",
            "--embedding.num-threads=3",
            "--segmentation.pyannote-window-shift-ratio=0.5",
            "--min-duration-on=0.5",
            "--clustering.num-clusters=2",
            wav.string()};
  }
};

TEST_F(Diarization, BadCommandLinesFailWithTheirReason) {
  REQUIRE_ENGINE(exe_, library_);
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // The order of the program's checks shows here too. With two damaged models and a bad recording
  // the reason is the recording, so a bad WAV file is reported before a model that cannot be
  // loaded. A missing model file is reported with its full path.
  const Case cases[] = {
      {{}, "usage: sherpa-onnx-offline-speaker-diarization"},
      {{"--no-such-option=1", wav_.string()}, "unknown option --no-such-option"},
      {runner_args(dir_ / "missing.onnx", damaged_model_, wav_),
       "segmentation model not found: " + (dir_ / "missing.onnx").string()},
      {runner_args(damaged_model_, dir_ / "gone.onnx", wav_),
       "embedding model not found: " + (dir_ / "gone.onnx").string()},
      {runner_args(damaged_model_, damaged_model_, not_wav_), "is not a usable WAV file"},
      {runner_args(damaged_model_, damaged_model_, dir_ / "none.wav"),
       "cannot open " + (dir_ / "none.wav").string()},
  };
  for (const auto& c : cases) {
    auto run = run_program(exe_, c.args);
    EXPECT_EQ(run.exit_code, 1) << c.reason;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    // Nothing may reach standard output on failure, so a reader of the results cannot take an
    // error text for a result.
    EXPECT_EQ(run.out, "");
  }
}

// With --debug=1 the library prints the configuration it read: every field lands where we put it.
TEST_F(Diarization, TheLibraryReadsTheRunnersSettingsAndADamagedModelFails) {
  REQUIRE_ENGINE(exe_, library_);
  auto args = runner_args(damaged_model_, damaged_model_, wav_);
  // Goes in before the last argument, so that the recording stays at the end.
  args.insert(args.end() - 1, "--debug=1");
  auto run = run_program(exe_, args);
  EXPECT_EQ(run.exit_code, 1);
  // Three threads, two speakers and min_duration_on come from the command line. min_duration_off
  // is not passed, so its 0.5 is a default. The plain literals are wrapped in std::string because
  // all elements of a braced list in a range-for must have the same type.
  for (const std::string& expected :
       {"model=\"" + damaged_model_.string() +
            "\", window_shift_ratio=0.5), num_threads=3, debug=True, provider=\"cpu\"",
        std::string("num_clusters=2"), std::string("min_duration_on=0.5"),
        std::string("min_duration_off=0.5")}) {
    EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n" << run.err;
  }
  EXPECT_EQ(run.out, "");
}

// ---- sherpa-onnx-vad-with-offline-asr --------------------------------------------------------------------

class VadAsr : public ThinPrograms {
 protected:
  fs::path exe_ = program("sherpa", "sherpa-onnx-vad-with-offline-asr");
  fs::path library_ = build_resource_dir() / "sherpa" / "libsherpa-onnx-c-api.so";
  // The real voice-activity model of the resource folder, used where loading has to get as far as
  // the recogniser.
  fs::path vad_ = build_resource_dir() / "sherpa-models" / "vad.onnx";
  fs::path tokens_ = dir_ / "tokens.txt";

  // Also writes the tokens file that the command line names, a table with a single entry. Calling
  // it again just writes the same file anew.
  std::vector<std::string> runner_args(const fs::path& vad, const fs::path& model, const fs::path& wav) {
    write_file(tokens_, "<blk> 0\n");
    return {"--silero-vad-model=" + vad.string(),
            "--tokens=" + tokens_.string(),
            "--nemo-ctc-model=" + model.string(),
            "--num-threads=3",
            "--model-type=nemo_ctc",
            "--silero-vad-max-speech-duration=10",
            wav.string()};
  }
};

TEST_F(VadAsr, BadCommandLinesFailWithTheirReason) {
  REQUIRE_ENGINE(exe_, library_);
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  auto negative_offset = runner_args(damaged_model_, damaged_model_, wav_);
  // Placed before the recording, which has to remain the last argument. All other arguments are
  // those of an ordinary run, so the offset is the first thing to complain about.
  negative_offset.insert(negative_offset.end() - 1, "--offset-ms=-1");
  // Each model has its own wording when its file is missing, which tells the two apart. In the
  // last case both files exist but are damaged, and the error has to name the file.
  const Case cases[] = {
      {{}, "usage: sherpa-onnx-vad-with-offline-asr"},
      {negative_offset, "--offset-ms: must not be negative"},
      {runner_args(dir_ / "no-vad.onnx", damaged_model_, wav_), "voice-activity model not found: "},
      {runner_args(damaged_model_, dir_ / "no-model.onnx", wav_), "recognition model not found: "},
      {runner_args(damaged_model_, damaged_model_, not_wav_), "is not a usable WAV file"},
      {runner_args(damaged_model_, damaged_model_, wav_), "damaged.onnx"},
  };
  for (const auto& c : cases) {
    auto run = run_program(exe_, c.args);
    EXPECT_EQ(run.exit_code, 1) << c.reason;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
}

TEST_F(VadAsr, TheLibraryReadsTheRunnersSettings) {
  REQUIRE_ENGINE(exe_, library_);
  // REQUIRE_ENGINE covers only the program and its library, so the model needs a check of its own.
  if (!fs::exists(vad_)) GTEST_SKIP() << vad_ << " missing: run scripts/engines";
  // Only the recogniser is damaged. With a damaged voice-activity model the run could fail before
  // the recogniser's settings are used.
  auto args = runner_args(vad_, damaged_model_, wav_);
  args.insert(args.end() - 1, "--debug=1");
  auto run = run_program(exe_, args);
  EXPECT_EQ(run.exit_code, 1);  // the real voice-activity model loads; the damaged recogniser does not
  // max_speech_duration=10, num_threads=3 and the model type come from the command line. The
  // threshold, the minimum durations and the window size are not passed, so these strings also pin
  // their defaults.
  for (const std::string& expected :
       {"SileroVadModelConfig(model=\"" + vad_.string() +
            "\", threshold=0.5, min_silence_duration=0.5, "
            "min_speech_duration=0.25, max_speech_duration=10, window_size=512",
        "nemo_ctc=OfflineNemoEncDecCtcModelConfig(model=\"" + damaged_model_.string() + "\")",
        "tokens=\"" + tokens_.string() +
            "\", num_threads=3, debug=True, provider=\"cpu\", model_type=\"nemo_ctc\""}) {
    EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n" << run.err;
  }
}

// ---- transcribe-cli -----------------------------------------------------------------------------------

class TranscribeCli : public ThinPrograms {
 protected:
  fs::path exe_ = program("transcribe", "transcribe-cli");
  fs::path library_ = build_resource_dir() / "transcribe" / "libtranscribe.so";

  // Unlike the sherpa programs, this one takes an option and its value as two separate arguments.
  // The recording again comes last.
  std::vector<std::string> runner_args(const fs::path& model, const fs::path& wav) {
    return {"-q",        "-m", model.string(), "-l",   "ru",        "--backend", "cpu",
            "--threads", "2",  "--timestamps", "word", wav.string()};
  }
};

TEST_F(TranscribeCli, BadCommandLinesFailWithTheirReason) {
  REQUIRE_ENGINE(exe_, library_);
  // The base fixture only writes a damaged ONNX file, and this program is given GGUF models, so
  // the test makes its own.
  write_file(dir_ / "damaged.gguf", "not a gguf file");
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // A recording that is no WAV is reported even though the model is damaged as well, so its check
  // comes before the model's failure. "-5" must be taken as the value of --offset-ms and refused
  // for its sign, not read as an unknown option. "soon" is no number, and there the error only has
  // to name the option.
  const Case cases[] = {
      {{}, "usage: transcribe-cli"},
      {{"--bogus", wav_.string()}, "unknown option --bogus"},
      {runner_args(dir_ / "none.gguf", wav_), "model not found: " + (dir_ / "none.gguf").string()},
      {runner_args(dir_ / "damaged.gguf", not_wav_), "is not a usable WAV file"},
      {runner_args(dir_ / "damaged.gguf", wav_),
       "cannot load model " + (dir_ / "damaged.gguf").string() + ": "},
      {{"-m", (dir_ / "damaged.gguf").string(), "--offset-ms", "-5", wav_.string()},
       "--offset-ms: must not be negative"},
      {{"-m", (dir_ / "damaged.gguf").string(), "--offset-ms", "soon", wav_.string()}, "--offset-ms"},
  };
  for (const auto& c : cases) {
    auto run = run_program(exe_, c.args);
    EXPECT_EQ(run.exit_code, 1) << c.reason;
    // Prints the whole error output on a mismatch, so a changed wording can be seen straight from
    // the test log.
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace zaltrin::test
