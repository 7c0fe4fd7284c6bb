#pragma once
// One run of the speaker-diarization program on a job's WAV file: its turns on standard output become
// DiarizationTurn records, its progress lines on standard error go to the request's progress sink, and
// a stop kills it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/asr_types.h"
#include "core/app_handle.h"
#include "platform/process.h"

namespace zaltrin::diarize {

inline constexpr const char* DIARIZE_EXE = "sherpa-onnx-offline-speaker-diarization";
inline constexpr const char* DIARIZE_CPU_DIR = "sherpa";
inline constexpr const char* DIARIZE_DIRECTML_DIR = "sherpa-dml";
inline constexpr const char* DIARIZE_MODELS_DIR = "sherpa-models";
inline constexpr const char* DIRECTML_PROVIDER = "directml";
inline constexpr const char* NO_TURNS = "no speaker turns detected";
inline constexpr const char* DIARIZE_LOG_TARGET = "zaltrin_lib::diarize";

struct DiarizationRequest {
  std::filesystem::path program;
  std::filesystem::path segmentation_model;
  std::filesystem::path embedding_model;
  std::filesystem::path wav;
  uint32_t threads = 1;  // for both models
  bool below_normal = false;
  std::optional<std::string> provider;  // "directml" for that build; none for the CPU build
  std::optional<uint32_t> speakers;     // a fixed number of speakers; none lets clustering decide
  // Progress of this run, 0..1 in steps of 0.001, called on the standard-error reader thread. That
  // thread may outlive the run by a moment: the sink must own (capture by value) what it touches.
  std::function<void(double fraction)> on_progress;
};

using ProgressSink = std::function<void(double fraction)>;

// <resources>/sherpa-dml/<program> for the DirectML build, <resources>/sherpa/<program> otherwise.
std::filesystem::path diarization_exe_path(const core::AppHandle& app, bool directml);
// segmentation.onnx and embedding.onnx: in the data folder's models/diarization when there (a download
// or a pack), else in the resource folder's sherpa-models.
std::filesystem::path segmentation_model_path(const core::AppHandle& app);
std::filesystem::path embedding_model_path(const core::AppHandle& app);

// The argument list after the program name.
std::vector<std::string> diarization_arguments(const DiarizationRequest& request);

// Runs the program to its end: the turns in printed order; canceled within about 250 ms of `stop`
// being set; failed with a text otherwise ("no speaker turns detected" when none was printed).
[[nodiscard]] asr::RunOutcome<std::vector<asr::DiarizationTurn>> run_diarization(
    const DiarizationRequest& request, const asr::StopSignal& stop);

// Thread body: reads the standard-error pipe line by line, hands each progress line's value to the sink
// (when there is one) and returns the whole text read (every line followed by "\n").
std::string read_diarize_progress(platform::UniqueFd pipe, ProgressSink on_progress);

// The permille of one standard-error line: "... progress 42.5%" gives 425; none when the line is not a
// progress line or its value does not parse.
[[nodiscard]] std::optional<uint32_t> diarize_progress_permille(std::string_view line);

// The turns of the program's standard output: lines "<start> -- <end> <speaker_label> ..." in seconds;
// other lines are skipped.
std::vector<asr::DiarizationTurn> parse_diarization_turns(std::string_view output);

}  // namespace zaltrin::diarize
