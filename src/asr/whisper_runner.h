#pragma once
// One run of whisper-cli on a job's decoded WAV file: its progress on standard error goes to the
// request's progress sink, a GPU build that finds no GPU ends the run early, a stop kills it, and the
// JSON file it writes becomes an AsrOutput.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/asr_types.h"
#include "core/app_handle.h"
#include "storage/transcripts/segment.h"
#include "util/json_reader.h"

namespace zaltrin::asr {

inline constexpr const char* WHISPER_EXE = "whisper-cli";
inline constexpr const char* WHISPER_DIR = "whisper";
inline constexpr const char* WHISPER_VULKAN_DIR = "whisper-vulkan";
inline constexpr const char* SHERPA_MODELS_DIR = "sherpa-models";
inline constexpr const char* WHISPER_VAD_MODEL = "ggml-silero-v5.1.2.bin";
inline constexpr const char* GPU_UNAVAILABLE = "gpu_unavailable: Vulkan device not found";

struct WhisperRequest {
  std::filesystem::path program;      // whisper_exe_path
  std::filesystem::path model;        // the Whisper model file
  std::filesystem::path wav;          // <data>/tmp/<job id>.wav
  std::string language;               // the setting as stored: "auto" or a language code
  std::filesystem::path output_base;  // <data>/tmp/<job id>; the program writes <output_base>.json
  std::filesystem::path vad_model;    // whisper_vad_model_path; used only when the file exists
  uint32_t threads = 1;
  bool low_priority = false;
  bool gpu = false;  // a run of the Vulkan build
  // Progress of this run, 0..1, called on the thread that runs run_whisper_cli. Every engine runner
  // reports progress this way: the caller (the job pipeline) maps it onto the job and writes the row;
  // a runner never writes job state itself. May be empty.
  std::function<void(double fraction)> on_progress;
  // Where the run starts in the recording, in ms; 0 for the whole. The program's own --offset-t, except
  // with the voice-activity filter, which counts that offset in speech only: then the program reads a
  // copy of the recording from the offset on (<output_base>.from.wav, removed after the run) and its
  // times are moved back. Either way the segments' times are those of the whole recording.
  int64_t offset_ms = 0;
  // The segments the program prints on standard output as it decodes them.
  SegmentSink live;
};

// whisper-vulkan/whisper-cli when the GPU is requested and that file exists, else whisper/whisper-cli
// (unchecked: a missing program fails at the start).
std::filesystem::path whisper_exe_path(const core::AppHandle& app, bool gpu);

// sherpa-models/ggml-silero-v5.1.2.bin in the resource folder.
std::filesystem::path whisper_vad_model_path(const core::AppHandle& app);

// The fraction 0..1 of a progress line ("whisper_print_progress_callback: progress =  45%"), clamped to
// that range; none for another line or an unreadable number.
std::optional<double> progress_of_line(std::string_view line);

// The segment of a line that the program prints on standard output as it decodes
// ("[00:01:02.340 --> 00:01:04.000]  text"): its times in ms and its text trimmed; none for another line
// or an empty text.
std::optional<storage::Segment> printed_segment(std::string_view line);

// The argument list after the program name.
std::vector<std::string> whisper_arguments(const WhisperRequest& request);

// Runs the program to its end, watched by `watch_engine`. Completed with the recognised segments (no
// words) and the backend and language the program reported; canceled when `stop` is set at any moment
// of the run, also after the program closed its standard error (it is killed with everything it started
// within about 100 ms; one that outlives the kill is left to the system after `kill_process_tree`'s
// bound); failed with a text otherwise.
[[nodiscard]] RunOutcome<AsrOutput> run_whisper_cli(const WhisperRequest& request,
                                                    const std::atomic<bool>& stop);

// One entry of the program's "transcription" list.
struct RawSegment {
  std::string text;
  int64_t from = 0;
  int64_t to = 0;
};

// The program's JSON file read strictly: the segments and the language of its "result" (both as in the
// file). Errors are the JSON reader's text with line and column.
struct WhisperFile {
  std::vector<RawSegment> transcription;
  std::optional<std::string> language;
};
[[nodiscard]] util::JsonResult<WhisperFile> parse_whisper_file(std::string_view text);

// Segments with trimmed, non-empty texts, times taken as they are, no speaker.
std::vector<storage::Segment> raw_segments_to_segments(const std::vector<RawSegment>& raw);

// The AsrOutput of a parsed file: segments, the language trimmed and lower-cased (none when empty).
AsrOutput whisper_output(const WhisperFile& file, std::optional<std::string> backend);

}  // namespace zaltrin::asr
