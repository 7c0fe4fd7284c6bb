/*
 * Runs the local language model over transcript text and shapes its answers into one Summary.
 * summarize_transcript picks the mode; the model runs go through run_model, which turns the
 * engine's outcome into text or a SummaryError that travels up as a std::expected value. Chunks
 * are worked through in order, usable answers gather in a kept list, and a last run merges them,
 * with the chunk answers themselves as the fallback. The cancel flag is shared with the caller,
 * and progress is scaled so that chunk runs and merge run fill one common range.
 */
#include "summarize/summary_driver.h"

#include <fmt/format.h>

#include <system_error>

#include "compress/compress.h"
#include "summarize/llama_runner.h"
#include "summarize/output_cleanup.h"
#include "summarize/prompts.h"
#include "util/log.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::summarize {
namespace {

constexpr const char* LOG_TARGET = "zaltrin_lib::summarize";

spdlog::logger& log() {
  return util::logger(LOG_TARGET);
}

SummaryError error_of(SummaryFailure kind, std::string text) {
  return {kind, std::move(text)};
}

SummaryError canceled() {
  return error_of(SummaryFailure::Canceled, LLAMA_CANCELED);
}

// For runs that ended normally but whose answers held nothing usable, as opposed to run_error,
// where the run itself went wrong.
SummaryError bad_output() {
  return error_of(SummaryFailure::BadOutput, BAD_OUTPUT);
}

// The engine's own text is passed on unchanged; a kind other than EngineFailed becomes RunFailed.
SummaryError run_error(const LlamaError& error) {
  return error_of(
      error.kind == LlamaFailure::EngineFailed ? SummaryFailure::EngineFailed : SummaryFailure::RunFailed,
      error.text);
}

// One model run of the summary: what it printed, or the error that it ended with.
std::expected<std::string, SummaryError> run_model(const SummaryRequest& request, std::string prompt,
                                                   uint32_t max_tokens, bool paragraph,
                                                   std::function<void(double)> on_progress,
                                                   const std::atomic<bool>& cancel) {
  LlamaRequest run;
  run.program = request.program;
  run.model = request.model;
  run.prompt = std::move(prompt);
  run.threads = request.threads;
  run.low_priority = request.low_priority;
  run.gpu = request.gpu;
  run.paragraph = paragraph;
  run.max_tokens = max_tokens;
  run.on_progress = std::move(on_progress);
  auto outcome = run_llama(run, cancel);
  // Cancellation has its own error kind, so a requested stop is not reported as an engine failure.
  // value() is taken after both other outcomes are ruled out.
  if (outcome.is_canceled()) return std::unexpected(canceled());
  if (outcome.is_failed()) return std::unexpected(run_error(outcome.error()));
  return std::move(outcome).value();
}

// The callback holds request by reference, so request must outlive the run; index and total are
// copied. With 3 chunks and total 4, the chunk at index 1 reports (1 + 0.5) / 4 = 0.375 when it is
// half done.
std::function<void(double)> chunk_share(const SummaryRequest& request, size_t index, double total) {
  return [&request, index, total](double x) { chunk_progress(request.on_progress, index, total, x); };
}

// Same lifetime rule as chunk_share. With 3 chunks and total 4 the merge run moves progress from
// 0.75 to 1.
std::function<void(double)> merge_share(const SummaryRequest& request, size_t chunk_count, double total) {
  return [&request, chunk_count, total](double x) {
    merge_progress(request.on_progress, chunk_count, total, x);
  };
}

// The separator stands between parts, so there is none at either end and an empty list gives an
// empty string. An empty part still gets its separator, which is why the callers that join with
// blank lines drop blank parts first.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

bool blank(std::string_view text) {
  return util::trim_unicode(text).empty();
}

// ---- JSON mode ------------------------------------------------------------------------------------

SummaryResult json_one_pass(const SummaryRequest& request, const std::atomic<bool>& cancel) {
  // The request's callback is passed on unscaled, because this single run is the whole progress
  // range.
  ZTRY(output, run_model(request, build_summary_prompt(request.text, request.instruction, request.language),
                         JSON_CHUNK_TOKENS, false, request.on_progress, cancel));
  auto summary = parse_summary_output(output);
  // There is one attempt here and no other chunk to fall back on, so an unreadable answer ends the
  // summary.
  if (!summary) return std::unexpected(bad_output());
  return std::move(*summary);
}

// The chunk's summary after at most two attempts; none when both answers were unreadable.
std::expected<std::optional<Summary>, SummaryError> json_chunk(const SummaryRequest& request,
                                                               const std::string& chunk, size_t index,
                                                               double total,
                                                               const std::atomic<bool>& cancel) {
  // Built once, since every attempt sends the same prompt.
  const std::string prompt = build_summary_prompt(chunk, request.instruction, request.language);
  std::string last_error;
  for (int attempt = 1; attempt <= JSON_CHUNK_ATTEMPTS; ++attempt) {
    // Only an unreadable answer leads to another attempt; a failed or canceled run leaves the
    // function here with its error. A second attempt reports under the same index, so this chunk's
    // share of the progress starts over.
    ZTRY(output,
         run_model(request, prompt, JSON_CHUNK_TOKENS, false, chunk_share(request, index, total), cancel));
    auto summary = parse_summary_output(output);
    if (summary) return std::optional<Summary>(std::move(*summary));
    last_error = summary.error();
    log().warn("chunk {} attempt {}: {}", index + 1, attempt, last_error);
  }
  log().warn("chunk {} skipped: {}", index + 1, last_error);
  // An empty optional is a value, not an error: json_chunked goes on with the next chunk.
  return std::nullopt;
}

SummaryResult json_chunked(const SummaryRequest& request, const std::vector<std::string>& chunks,
                           const std::atomic<bool>& cancel) {
  // The extra 1 is the merge run's share.
  const double total = static_cast<double>(chunks.size() + 1);
  std::vector<Summary> kept;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (cancel.load()) return std::unexpected(canceled());
    ZTRY(chunk, json_chunk(request, chunks[i], i, total, cancel));
    if (chunk) kept.push_back(std::move(*chunk));
  }
  // One readable chunk is enough to go on; with none there is nothing to merge or concatenate.
  if (kept.empty()) return std::unexpected(bad_output());
  if (kept.size() < chunks.size())
    log().warn("summary built from {} of {} chunks", kept.size(), chunks.size());
  if (cancel.load()) return std::unexpected(canceled());

  // The share is placed by chunks.size(), not kept.size(), so skipped chunks still count as done.
  // With 4 chunks of which 3 were kept, the merge starts at 4 / 5 and not at 3 / 5, and progress
  // does not fall back.
  auto merged = run_model(request, build_merge_prompt(kept, request.language), JSON_MERGE_TOKENS, false,
                          merge_share(request, chunks.size(), total), cancel);
  // Stays empty when the merge run gave no text, which tells combine_chunk_summaries to use the
  // chunks' own headline and summaries.
  std::optional<std::string> merge_output;
  if (merged) {
    merge_output = std::move(*merged);
  } else {
    log().warn("merge pass failed, concatenating chunks: {}", merged.error().text);
  }
  Summary result = combine_chunk_summaries(kept, merge_output);
  // Cut after the combination, which interleaves the chunks' points, so the cut falls on the later
  // rounds and not on the last chunks as a whole.
  truncate_key_points(result);
  return result;
}

// ---- paragraph mode -------------------------------------------------------------------------------

std::string clean_retelling(std::string_view output) {
  // Chunk and merge answers both pass through here, so a joined fallback and a merged text are
  // shaped alike.
  return break_numbered_items(clean_llama_output(output));
}

SummaryResult paragraph_mode(const SummaryRequest& request, const std::atomic<bool>& cancel) {
  // Shortened before the split, so the number of model runs follows from the reduced text, not
  // from the full transcript.
  const std::string reduced = compress::compress_transcript(request.text, request.language);
  log().info("paragraph mode: {} chars -> {} chars", util::char_count(request.text),
             util::char_count(reduced));
  const auto chunks = split_into_chunks(reduced);
  // One chunk needs no merge run, so its total is 1; two chunks give a total of 3.
  const double total = static_cast<double>(chunks.size() + (chunks.size() >= 2 ? 1 : 0));

  std::vector<std::string> kept;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (cancel.load()) return std::unexpected(canceled());
    ZTRY(output, run_model(request, build_retell_prompt(chunks[i], request.instruction, request.language),
                           PARAGRAPH_CHUNK_TOKENS, true, chunk_share(request, i, total), cancel));
    std::string text = clean_retelling(output);
    // An empty retelling is dropped without another attempt, unlike an unreadable answer in JSON
    // mode.
    if (text.empty()) {
      log().warn("paragraph chunk {} is empty", i + 1);
    } else {
      kept.push_back(std::move(text));
    }
  }
  if (kept.empty()) return std::unexpected(bad_output());

  Summary result;
  // Also the case when several chunks ran but a single one gave text: a merge would have nothing
  // to join.
  if (kept.size() == 1) {
    result.summary = std::move(kept.front());
    return result;
  }
  auto merged = run_model(request, build_paragraph_merge_prompt(kept, request.language),
                          PARAGRAPH_MERGE_TOKENS, true, merge_share(request, chunks.size(), total), cancel);
  if (!merged) log().warn("paragraph merge failed: {}", merged.error().text);
  // A failed merge and a merge that is cleaned down to nothing both end as an empty string, and
  // the retellings joined by blank lines then take its place.
  std::string text = merged ? clean_retelling(*merged) : std::string();
  result.summary = text.empty() ? join(kept, "\n\n") : std::move(text);
  return result;
}

// status follows symbolic links, so a link without a target counts as missing. A path whose status
// cannot be read counts as missing too; the error_code overload keeps that from throwing.
bool model_present(const std::filesystem::path& model) {
  std::error_code ec;
  const auto status = std::filesystem::status(model, ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace

SummaryResult summarize_transcript(const SummaryRequest& request, const std::atomic<bool>& cancel) {
  if (!model_present(request.model))
    return std::unexpected(error_of(SummaryFailure::ModelMissing, MODEL_MISSING));
  if (request.paragraph_mode) return paragraph_mode(request, cancel);
  const auto chunks = split_into_chunks(request.text);
  // split_into_chunks returns at least one chunk, so this means exactly one. The run then gets
  // request.text itself, with its original white space, and not the rejoined chunk.
  if (chunks.size() < 2) return json_one_pass(request, cancel);
  return json_chunked(request, chunks, cancel);
}

// Walks the text once, character by character, and hands each finished word to take_word.
// Positions are byte offsets into text, while lengths are counted in characters, so non-Latin text
// gets the same limit as Latin text.
std::vector<std::string> split_into_chunks(std::string_view text) {
  std::vector<std::string> chunks;
  std::string current;
  size_t current_chars = 0;
  auto take_word = [&](std::string_view word, size_t chars) {
    // The 1 is the joining blank. With 14995 characters in current, a word of 4 gives 15000 and
    // still fits, while a word of 5 gives 15001 and opens a new chunk. An empty current takes a
    // word of whatever length, so an overlong word is not split and no empty chunk is pushed
    // before it.
    if (!current.empty() && current_chars + 1 + chars > CHUNK_MAX_CHARS) {
      chunks.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      current.clear();
      current_chars = 0;
    }
    if (!current.empty()) {
      current += ' ';
      ++current_chars;
    }
    current += word;
    current_chars += chars;
  };

  size_t pos = 0;
  size_t word_start = 0;
  size_t word_chars = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    // next_char moves pos past the character, so the word ends at its old position, kept in at.
    // Runs of white space leave word_chars at 0 and produce no empty words.
    if (util::is_white_space(util::next_char(text, pos))) {
      if (word_chars > 0) take_word(text.substr(word_start, at - word_start), word_chars);
      word_chars = 0;
      word_start = pos;
    } else {
      ++word_chars;
    }
  }
  // The last word has no white space after it to end it in the loop.
  if (word_chars > 0) take_word(text.substr(word_start), word_chars);
  chunks.push_back(std::move(current));
  return chunks;
}

// An empty std::function would throw when called, so a request without a callback is allowed for
// here and in merge_progress.
void chunk_progress(const SummaryProgress& progress, size_t index, double total, double x) {
  if (progress) progress((static_cast<double>(index) + x) / total);
}

void merge_progress(const SummaryProgress& progress, size_t chunk_count, double total, double x) {
  if (progress) progress((static_cast<double>(chunk_count) + x) / total);
}

Summary combine_chunk_summaries(const std::vector<Summary>& chunks,
                                const std::optional<std::string>& merge_output) {
  Summary combined;
  bool merged = false;
  if (merge_output) {
    auto parsed = parse_summary_output(*merge_output);
    // One of the two fields is enough for the merge to count, and the other is then taken even if
    // blank. The key points, people and follow-ups of the merge answer are not used; they come
    // from the chunks below.
    if (parsed && (!blank(parsed->headline) || !blank(parsed->summary))) {
      combined.headline = std::move(parsed->headline);
      combined.summary = std::move(parsed->summary);
      merged = true;
    }
  }
  if (!merged) {
    std::vector<std::string> summaries;
    for (const auto& chunk : chunks) {
      if (combined.headline.empty() && !blank(chunk.headline))
        combined.headline = util::trim_unicode(chunk.headline);
      if (!blank(chunk.summary)) summaries.emplace_back(util::trim_unicode(chunk.summary));
    }
    combined.summary = join(summaries, "\n\n");
  }
  // Takes the first point of every chunk, then the second, and so on until a round adds nothing.
  // Chunks with points a1, a2, a3 and b1 give a1, b1, a2, a3.
  for (size_t round = 0;; ++round) {
    bool any = false;
    for (const auto& chunk : chunks) {
      if (round < chunk.key_points.size()) {
        combined.key_points.push_back(chunk.key_points[round]);
        any = true;
      }
    }
    if (!any) break;
  }
  for (const auto& chunk : chunks) {
    combined.people.insert(combined.people.end(), chunk.people.begin(), chunk.people.end());
    combined.follow_ups.insert(combined.follow_ups.end(), chunk.follow_ups.begin(), chunk.follow_ups.end());
  }
  normalize_summary(combined);
  return combined;
}

void truncate_key_points(Summary& summary) {
  // The size test matters: resize on a shorter list would pad it with empty strings.
  if (summary.key_points.size() > KEY_POINTS_KEPT) summary.key_points.resize(KEY_POINTS_KEPT);
}

std::vector<std::string> segment_texts(const std::vector<storage::Segment>& segments) {
  std::vector<std::string> texts;
  texts.reserve(segments.size());
  for (const auto& segment : segments) texts.push_back(segment.text);
  return texts;
}

std::vector<std::string> segment_texts_before(const std::vector<storage::Segment>& segments,
                                              int64_t bound_ms) {
  std::vector<std::string> texts;
  for (const auto& segment : segments) {
    // Tests every segment and does not stop at the first late one, so the list need not be sorted.
    // A segment starting exactly at bound_ms is left out; one that starts earlier and runs past it
    // is kept whole.
    if (segment.start_ms < bound_ms) texts.push_back(segment.text);
  }
  return texts;
}

std::string transcript_text(const std::vector<storage::Segment>& segments) {
  return join(segment_texts(segments), " ");
}

std::string resolve_summary_language(std::string_view language) {
  return language == "auto" ? std::string("ru") : std::string(language);
}

std::string choose_summary_language(std::string_view summary_language_setting,
                                    const std::optional<std::string>& transcript_language,
                                    std::string_view language_setting) {
  // With "auto" here, no known transcript language and "auto" as the recognition language, the
  // result is "ru".
  if (summary_language_setting != "auto") return std::string(summary_language_setting);
  if (transcript_language) return *transcript_language;
  return resolve_summary_language(language_setting);
}

std::optional<std::filesystem::path> choose_gpu_llama(const core::AppHandle& app, bool gpu,
                                                      bool summary_on_cpu) {
  // Returns before find_gpu_llama, so nothing is searched for when the GPU is not wanted.
  if (!gpu || summary_on_cpu) return std::nullopt;
  return find_gpu_llama(app);
}

}  // namespace zaltrin::summarize
