/*
 * Builds the command line for one diarization run, starts the program and turns what it prints
 * into speaker turns. Two readers drain its output pipes while run_diarization watches the
 * process. Standard error serves twice: its progress lines feed the sink as they arrive, and its
 * full text explains a failed exit. Standard output is parsed only after the program has ended
 * with code 0. A stop takes precedence over the exit code.
 */
#include "diarize/diarization_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "asr/engine_process.h"
#include "core/resources.h"
#include "models/catalog.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/unicode_text.h"

namespace zaltrin::diarize {
namespace {

using asr::DiarizationTurn;
using Outcome = asr::RunOutcome<std::vector<DiarizationTurn>>;

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(250);
constexpr std::string_view PROGRESS_MARKER = "progress ";
constexpr std::string_view LABEL_PREFIX = "speaker_";

}  // namespace

std::filesystem::path diarization_exe_path(const core::AppHandle& app, bool directml) {
  return core::resource_path(app, directml ? DIARIZE_DIRECTML_DIR : DIARIZE_CPU_DIR) / DIARIZE_EXE;
}

namespace {

// The data folder's copy (a download or a pack) first, then the one a resource folder ships.
std::filesystem::path diarization_model(const core::AppHandle& app, std::string_view file) {
  if (auto own = models::diarization_model_path(app.app_data_dir(), file); own && util::path_exists(*own))
    return *own;
  return core::resource_path(app, DIARIZE_MODELS_DIR) / file;
}

}  // namespace

std::filesystem::path segmentation_model_path(const core::AppHandle& app) {
  return diarization_model(app, models::SEGMENTATION_FILE);
}

std::filesystem::path embedding_model_path(const core::AppHandle& app) {
  return diarization_model(app, models::EMBEDDING_FILE);
}

std::vector<std::string> diarization_arguments(const DiarizationRequest& request) {
  // Both models get the same thread count. Each option and its value form one argument, so a path
  // with spaces needs no quoting.
  std::vector<std::string> args = {
      fmt::format("--segmentation.pyannote-model={}", request.segmentation_model.string()),
      fmt::format("--embedding.model={}", request.embedding_model.string()),
      fmt::format("--segmentation.num-threads={}", request.threads),
      fmt::format("--embedding.num-threads={}", request.threads),
      "--segmentation.pyannote-window-shift-ratio=0.5",
      "--min-duration-on=0.5",
  };
  // The two clustering options are alternatives, and exactly one is passed: a known speaker count
  // fixes the number of clusters, otherwise the threshold decides it.
  if (request.speakers) {
    args.push_back(fmt::format("--clustering.num-clusters={}", *request.speakers));
  } else {
    args.push_back("--clustering.cluster-threshold=0.8");
  }
  // Both models get the same provider. With none set, neither option is passed and the program's
  // own default applies.
  if (request.provider) {
    args.push_back(fmt::format("--segmentation.provider={}", *request.provider));
    args.push_back(fmt::format("--embedding.provider={}", *request.provider));
  }
  args.push_back(request.wav.string());
  return args;
}

std::optional<uint32_t> diarize_progress_permille(std::string_view line) {
  // The marker may stand anywhere in the line; what follows its first occurrence must be the
  // number alone, apart from surrounding space and trailing percent signs.
  const size_t at = line.find(PROGRESS_MARKER);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = util::trim_unicode(line.substr(at + PROGRESS_MARKER.size()));
  while (value.ends_with('%')) value.remove_suffix(1);
  auto percent = asr::parse_f32(value);
  if (!percent) return std::nullopt;
  const float fraction = *percent / 100.0f;
  // std::clamp hands NaN through unchanged, and converting NaN to an integer is undefined, so it
  // counts as 0.
  if (std::isnan(fraction)) return 0u;
  // Clamping comes before the conversion, so a negative value gives 0 and 250% gives 1000. The
  // fraction of a permille is cut off, not rounded.
  return static_cast<uint32_t>(std::clamp(fraction, 0.0f, 1.0f) * 1000.0f);
}

std::string read_diarize_progress(platform::UniqueFd pipe, ProgressSink on_progress) {
  std::string collected;
  asr::read_pipe_lines(std::move(pipe), [&](std::string&& line) {
    if (auto permille = diarize_progress_permille(line); permille && on_progress)
      on_progress(*permille / 1000.0);
    // Progress lines are kept along with the others, so the returned text is complete when
    // run_diarization quotes it in a failure.
    collected += line;
    collected += '\n';
    return true;
  });
  return collected;
}

// Takes one line per pass and drops whatever does not fit the pattern, so banners and blank lines
// do no harm. "1.5 -- 4.25 speaker_01" becomes a turn from 1500 to 4250 ms with the label
// "speaker_01".
std::vector<DiarizationTurn> parse_diarization_turns(std::string_view output) {
  std::vector<DiarizationTurn> turns;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // A last line without a newline is still parsed: the rest becomes empty and the loop ends
    // after it.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    const auto fields = asr::split_whitespace(line);
    // The checks below index fields 0 to 3, so shorter lines must leave here. Further fields are
    // ignored.
    if (fields.size() < 4) continue;
    const auto start = asr::parse_f64(fields[0]);
    if (!start || fields[1] != "--") continue;
    const auto stop = asr::parse_f64(fields[2]);
    if (!stop) continue;
    const std::string_view label = fields[3];
    if (label.size() < LABEL_PREFIX.size() || !label.starts_with(LABEL_PREFIX)) continue;
    turns.push_back(DiarizationTurn{std::string(label), asr::seconds_to_ms_truncated(*start),
                                    asr::seconds_to_ms_truncated(*stop)});
  }
  return turns;
}

Outcome run_diarization(const DiarizationRequest& request, const asr::StopSignal& stop) {
  platform::SpawnOptions options{request.program, diarization_arguments(request), platform::Stream::pipe,
                                 platform::Stream::pipe, request.below_normal};
  auto child = platform::spawn_process(options);
  if (!child) return asr::failed(std::move(child.error()));

  // The readers start before the wait: a program that fills a pipe nobody reads would block and
  // never exit. The sink is copied into the reader because a canceled run returns without joining
  // it.
  auto readers = asr::read_outputs(*child, asr::read_pipe_to_string,
                                   [on_progress = request.on_progress](platform::UniqueFd pipe) {
                                     return read_diarize_progress(std::move(pipe), on_progress);
                                   });
  if (!readers) return asr::failed(std::move(readers.error()));
  auto watched = asr::watch_engine(*child, stop, POLL_INTERVAL);
  if (!watched) return asr::failed(std::move(watched.error()));
  // Tested before the exit code, so a program killed by the stop is not reported as a failure.
  if (watched->stopped) return asr::Canceled{};  // the readers end when their pipes close

  if (watched->status.code != 0) {
    // Joining waits for the end of standard error, so the message holds all the program wrote
    // there.
    const std::string errors = readers->err->join();  // the output reader is left to end on its own
    return asr::failed(asr::exit_failure_text("sherpa-onnx exit code", watched->status,
                                              asr::flatten_newlines(util::trim_unicode(errors))));
  }
  auto turns = parse_diarization_turns(readers->out->join());
  // Every progress line the program wrote is handled before the run ends: a report that came after it
  // would move the job's progress back.
  readers->err->join();
  // A clean exit without a single parsed turn is still a failure, so a successful result is never
  // empty.
  if (turns.empty()) return asr::failed(std::string(NO_TURNS));
  util::logger(DIARIZE_LOG_TARGET).info("{} turns detected", turns.size());
  return turns;
}

}  // namespace zaltrin::diarize
