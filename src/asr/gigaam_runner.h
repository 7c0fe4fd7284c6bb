#pragma once
// The GigaAM recogniser: sherpa-onnx-vad-with-offline-asr cuts the recording into speech stretches with
// the Silero voice-activity model and prints one "start -- end: text" line per stretch. Always on the
// CPU; segments only, in Russian.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "asr/asr_types.h"
#include "asr/transcribe_runner.h"
#include "core/app_handle.h"

namespace zaltrin::asr {

inline constexpr const char* GIGAAM_EXE = "sherpa-onnx-vad-with-offline-asr";
inline constexpr const char* SHERPA_DIR = "sherpa";
inline constexpr const char* GIGAAM_VAD_MODEL = "vad.onnx";
inline constexpr const char* GIGAAM_NOT_FOUND = "sherpa-onnx VAD recognizer not found";

struct GigaamContext {
  const core::AppHandle& app;
  std::string job_id;  // for the log line
  std::filesystem::path wav;
  uint32_t threads = 1;
  bool low_priority = false;
  // Where the run starts in the recording, in ms (--offset-ms; 0: the whole); the printed times stay
  // those of the whole recording.
  int64_t offset_ms = 0;
  // The segments of the lines the program prints, as it prints them.
  SegmentSink live;
};

// The argument list after the program name.
std::vector<std::string> gigaam_arguments(const std::filesystem::path& vad_model,
                                          const std::filesystem::path& model_dir, uint32_t threads,
                                          const std::filesystem::path& wav, int64_t offset_ms = 0);

// The whole run. The stop flag is read after every 200 ms wait; a stop kills the program's process group.
[[nodiscard]] RunOutcome<AsrOutput, AsrError> run_gigaam_sherpa(const GigaamContext& context,
                                                                const std::atomic<bool>& stop);

// The program's standard output as segments: lines "start -- end: text" with times in seconds (truncated to
// ms); a text with fewer than two letters or digits is dropped.
std::vector<storage::Segment> parse_gigaam_output(std::string_view output);

}  // namespace zaltrin::asr
