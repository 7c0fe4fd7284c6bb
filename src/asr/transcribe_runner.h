#pragma once
// The GGUF speech models (gigaam-ctc, parakeet-v2, parakeet-v3) run by transcribe-cli: a GPU (Vulkan)
// attempt when the user allows it and the GPU has the memory, one CPU retry when it fails, a stop that
// kills the program with everything it started, and the reader of what the program prints.
//
// The program's standard output is one text in which sections are found by plain substring search:
// "text:", "segments:", "words:", "tokens:", "backend:" and "realtime:" (which only ends others).
// Entries of the segment, word and token sections look like "[1.5 -> 2.25] text". Before them, as it
// recognises the recording window by window, the program prints each word on a line of its own in
// whisper-cli's form ("[00:00:01.500 --> 00:00:02.250]  word"); the runner groups those into the
// segments the result will have and hands each over once the next word opens another, and leaves
// those lines out of the sections.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/asr_types.h"
#include "core/app_handle.h"
#include "models/catalog.h"

namespace zaltrin::asr {

inline constexpr const char* TRANSCRIBE_EXE = "transcribe-cli";
inline constexpr const char* TRANSCRIBE_DIR = "transcribe";

// Why a recogniser run failed, as the job records it.
enum class AsrErrorKind { internal, model_missing, asr_failed };

struct AsrError {
  AsrErrorKind kind = AsrErrorKind::asr_failed;
  std::string message;
  bool operator==(const AsrError&) const = default;
};

// Everything a GGUF run of one job needs.
struct TranscribeContext {
  const core::AppHandle& app;  // resource folder and data folder
  std::string job_id;          // for the log lines
  std::filesystem::path wav;   // <data>/tmp/<job id>.wav
  std::string language;        // handed to the program unchanged
  uint32_t threads = 1;
  bool low_priority = false;
  bool gpu = false;  // the user's GPU setting
  int64_t duration_ms = 0;
  // The runtime label of the run ("Vulkan" or "CPU"), each time the runner sets it; the caller shows
  // it (the job pipeline turns it into the runtime event). May be empty.
  std::function<void(std::string_view label)> on_runtime_label;
  // Where the run starts in the recording, in ms (--offset-ms; 0: the whole); the printed times stay
  // those of the whole recording.
  int64_t offset_ms = 0;
  // The segments of the words the program prints, as they close.
  SegmentSink live;
};

// One run of the program and the reading of its output.
struct TranscribeRun {
  std::filesystem::path program;
  std::filesystem::path model;
  std::filesystem::path wav;
  std::string language;
  bool gpu = false;
  uint32_t threads = 1;
  bool low_priority = false;
  int64_t duration_ms = 0;
  int64_t offset_ms = 0;
};

// The whole run: the program and model checks, the GPU decision (free memory at least the model's need
// + 256 MB, or unknown), the run and the CPU retry of a failed GPU run. A stop is never an error.
[[nodiscard]] RunOutcome<AsrOutput, AsrError> run_transcribe_cli(const TranscribeContext& context,
                                                                 const models::TranscribeModel& model,
                                                                 const std::atomic<bool>& stop);

// The argument list after the program name.
std::vector<std::string> transcribe_arguments(const TranscribeRun& run);

// One run: the stop flag is read at once and every 200 ms; a stop kills the program's process group.
// A non-zero exit fails with "transcribe-cli exit Some(<code>): <last six lines of standard error>".
// The segments of the printed words go to `live` as they close (the last one only with the result).
[[nodiscard]] RunOutcome<AsrOutput> transcribe_with_cli(const TranscribeRun& run,
                                                        const std::atomic<bool>& stop,
                                                        const SegmentSink& live = {});

// The text after the first occurrence of key, up to its next occurrence or the end, cut at the earliest
// stop key inside; empty when the key does not occur. Not trimmed.
std::string_view output_section(std::string_view text, std::string_view key,
                                const std::vector<std::string_view>& stop_keys);

// The program's standard output as an AsrOutput (language = the language asked for; the one whole-text
// segment, when nothing else is found, ends at duration_ms or 0). The words printed as they were
// recognised are left out: only the sections count.
AsrOutput parse_transcribe_output(std::string_view output, const std::string& language, int64_t duration_ms);

// A text in debug form as the log shows an optional failure: Some("...") with \", \\, \n, \r, \t escaped.
std::string debug_some_text(std::string_view text);

}  // namespace zaltrin::asr
