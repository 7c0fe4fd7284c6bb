#pragma once
// The summary of a transcript's text with the local language model. JSON mode (the larger model): one
// run for a text that fits one chunk, otherwise a run per chunk (two attempts each), a merge run and the
// combination of the chunk results. Paragraph mode (the smaller model): the key sentences of a long
// text, a plain retelling per chunk and a merge of the retellings; only the summary text is filled.
//
// Both the worker's summary stage and a summary requested by hand call summarize_transcript on a thread
// of their own; it blocks that thread for the whole summary.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "storage/transcripts/segment.h"
#include "summarize/summary.h"

namespace zaltrin::summarize {

// Characters (scalar values) per chunk; a longer single word forms a chunk of its own.
inline constexpr size_t CHUNK_MAX_CHARS = 15000;
inline constexpr uint32_t JSON_CHUNK_TOKENS = 2000;  // one pass and every chunk
inline constexpr uint32_t JSON_MERGE_TOKENS = 1400;
inline constexpr uint32_t PARAGRAPH_CHUNK_TOKENS = 600;
inline constexpr uint32_t PARAGRAPH_MERGE_TOKENS = 500;
inline constexpr int JSON_CHUNK_ATTEMPTS = 2;
inline constexpr size_t KEY_POINTS_KEPT = 7;
inline constexpr const char* MODEL_MISSING = "model_missing";

// The overall progress of one summary, 0 to 1; the caller reports completion itself.
using SummaryProgress = std::function<void(double fraction)>;

struct SummaryRequest {
  std::filesystem::path program;  // llama-cli, CPU or GPU build
  std::filesystem::path model;    // the model file
  std::string text;               // the transcript text
  std::string instruction;        // the preset's or the user's, possibly empty
  std::string language;           // summary language ("ru" gives the Russian prompts)
  uint32_t threads = 1;
  bool low_priority = false;
  bool gpu = false;             // the program is the GPU build
  bool paragraph_mode = false;  // the model's catalogue flag
  SummaryProgress on_progress;
};

enum class SummaryFailure {
  ModelMissing,  // "model_missing", before any run
  Canceled,      // "canceled": the stop flag was seen
  BadOutput,     // "bad_output": nothing usable came back
  EngineFailed,  // "engine_failed: ...": the program could not start, failed or printed nothing
  RunFailed,     // asking the operating system about the running program failed: its text
};

struct SummaryError {
  SummaryFailure kind;
  std::string text;  // the text the summary reports
};

using SummaryResult = std::expected<Summary, SummaryError>;

// Blocks until the summary is made, fails or sees cancel (read before every chunk and by every run).
[[nodiscard]] SummaryResult summarize_transcript(const SummaryRequest& request,
                                                 const std::atomic<bool>& cancel);

// Words (split at White_Space) joined by single blanks into chunks of at most CHUNK_MAX_CHARS
// characters; never empty (a text without words gives one empty chunk).
std::vector<std::string> split_into_chunks(std::string_view text);

// The share of chunk `index` out of `total`: (index + x) / total.
void chunk_progress(const SummaryProgress& progress, size_t index, double total, double x);
// The share of the merge run after `chunk_count` chunks: (chunk_count + x) / total.
void merge_progress(const SummaryProgress& progress, size_t chunk_count, double total, double x);

// The JSON-mode result of the kept chunk summaries: headline and summary from a usable merge output
// (or the first chunk headline and the chunk summaries joined by blank lines), key points taken in
// turn from each chunk, people and follow-ups of all chunks; normalised.
Summary combine_chunk_summaries(const std::vector<Summary>& chunks,
                                const std::optional<std::string>& merge_output);

// Keeps the first KEY_POINTS_KEPT key points.
void truncate_key_points(Summary& summary);

// The segments' texts in order.
std::vector<std::string> segment_texts(const std::vector<storage::Segment>& segments);
// The texts of the segments that start before bound_ms, in order.
std::vector<std::string> segment_texts_before(const std::vector<storage::Segment>& segments,
                                              int64_t bound_ms);
// The texts joined by single blanks: the text a summary is made of.
std::string transcript_text(const std::vector<storage::Segment>& segments);

// "ru" for "auto"; any other value (the empty one included) unchanged.
std::string resolve_summary_language(std::string_view language);

// The summary language: the setting when it is not "auto"; otherwise the transcript's language when
// known; otherwise the recognition language setting through resolve_summary_language.
std::string choose_summary_language(std::string_view summary_language_setting,
                                    const std::optional<std::string>& transcript_language,
                                    std::string_view language_setting);

// The GPU build when the gpu setting is on, summary_on_cpu is off and find_gpu_llama finds it.
std::optional<std::filesystem::path> choose_gpu_llama(const core::AppHandle& app, bool gpu,
                                                      bool summary_on_cpu);

}  // namespace zaltrin::summarize
