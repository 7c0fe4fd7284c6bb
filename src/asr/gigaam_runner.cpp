/*
 * Runs the recogniser program over a recording and turns its standard output into segments. One
 * reader thread keeps the whole output and also sends it line by line through a channel, while a
 * second reader collects standard error. During the watch loop, waiting lines become live
 * segments. After a clean exit the channel is drained, and the whole text is parsed once more to
 * make the result. Both paths go through parse_line, so live and final segments follow the same
 * rules.
 */
#include "asr/gigaam_runner.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>

#include "asr/engine_process.h"
#include "asr/whisper_runner.h"
#include "core/resources.h"
#include "models/catalog.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/unicode_text.h"

namespace zaltrin::asr {
namespace {

// Sets both how soon a stop is noticed and how often live segments are handed over.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(200);
constexpr const char* LOG_TARGET = "zaltrin_lib::worker";

// Stops at the second hit, so long texts are not decoded to their end. "А." has one and fails,
// "Да" passes.
bool has_two_alphanumerics(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size() && count < 2;) {
    if (util::is_alphanumeric(util::next_char(text, pos))) ++count;
  }
  return count >= 2;
}

// Splits at the first ": " and then looks for " -- " only before it, so a later ": " stays in the
// text. "1.5 -- 2.25: Да, так" gives 1500 to 2250 ms with the text "Да, так". A line of any other
// shape gives nullopt and is skipped by the callers.
std::optional<storage::Segment> parse_line(std::string_view line) {
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view times = line.substr(0, colon);
  const size_t dash = times.find(" -- ");
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_f64(util::trim_unicode(times.substr(0, dash)));
  const auto end = parse_f64(util::trim_unicode(times.substr(dash + 4)));
  if (!start || !end) return std::nullopt;
  const std::string_view text = util::trim_unicode(line.substr(colon + 2));
  if (!has_two_alphanumerics(text)) return std::nullopt;
  return storage::Segment{seconds_to_ms_truncated(*start), seconds_to_ms_truncated(*end), std::string(text),
                          std::nullopt};
}

AsrError failure(std::string message) {
  return AsrError{AsrErrorKind::asr_failed, std::move(message)};
}

}  // namespace

std::vector<std::string> gigaam_arguments(const std::filesystem::path& vad_model,
                                          const std::filesystem::path& model_dir, uint32_t threads,
                                          const std::filesystem::path& wav, int64_t offset_ms) {
  std::vector<std::string> args = {
      fmt::format("--silero-vad-model={}", vad_model.string()),
      fmt::format("--tokens={}", (model_dir / models::GIGAAM_TOKENS_FILE).string()),
      fmt::format("--nemo-ctc-model={}", (model_dir / models::GIGAAM_MODEL_FILE).string()),
      fmt::format("--num-threads={}", threads),
      "--model-type=nemo_ctc",
      "--silero-vad-max-speech-duration=10"};
  // An offset of zero or less adds no option, so the program starts at the beginning.
  if (offset_ms > 0) args.push_back(fmt::format("--offset-ms={}", offset_ms));
  args.push_back(wav.string());
  return args;
}

std::vector<storage::Segment> parse_gigaam_output(std::string_view output) {
  std::vector<storage::Segment> segments;
  // Output without a matching line gives an empty list, not an error.
  for (const auto line : text_lines(output)) {
    if (auto segment = parse_line(line)) segments.push_back(std::move(*segment));
  }
  return segments;
}

RunOutcome<AsrOutput, AsrError> run_gigaam_sherpa(const GigaamContext& context,
                                                  const std::atomic<bool>& stop) {
  const auto program = core::resource_path(context.app, SHERPA_DIR) / GIGAAM_EXE;
  const auto vad_model = core::resource_path(context.app, SHERPA_MODELS_DIR) / GIGAAM_VAD_MODEL;
  if (!util::path_exists(program) || !util::path_exists(vad_model)) return failed(failure(GIGAAM_NOT_FOUND));
  auto model_dir = models::gigaam_dir(context.app.app_data_dir());
  if (!model_dir) return failed(AsrError{AsrErrorKind::internal, model_dir.error()});
  util::logger(LOG_TARGET)
      .info("job {}: provider=cpu, threads={}, model={}", context.job_id, context.threads,
            models::GIGAAM_MODEL_FILE);

  context.live.start();
  platform::SpawnOptions options{
      program, gigaam_arguments(vad_model, *model_dir, context.threads, context.wav, context.offset_ms),
      platform::Stream::pipe, platform::Stream::pipe, context.low_priority};
  auto child = platform::spawn_process(options);
  if (!child) return failed(failure(std::move(child.error())));
  // The lines go to the live segments as they come; the whole text, read as before, makes the result.
  auto [sender, receiver] = make_line_channel();
  // PipeBody is a std::function and needs a copyable callable, but LineSender can only be moved,
  // hence the shared pointer. The body moves the sender out, so it is dropped when reading ends
  // even though this pointer lives on. Otherwise the channel would stay connected and the drain
  // loop below would not finish.
  auto shared_sender = std::make_shared<LineSender>(std::move(sender));
  auto readers = read_outputs(*child, [shared_sender](platform::UniqueFd pipe) {
    return read_pipe_to_string_sending_lines(std::move(pipe), std::move(*shared_sender));
  });
  if (!readers) return failed(failure(std::move(readers.error())));
  auto hand_over_lines = [&](std::chrono::milliseconds wait) {
    std::vector<storage::Segment> printed;
    std::string line;
    RecvStatus status;
    while ((status = receiver.recv_timeout(wait, line)) == RecvStatus::line) {
      if (auto segment = parse_line(line)) printed.push_back(std::move(*segment));
      // The caller's wait applies to the first line; the rest are taken only if already queued.
      wait = std::chrono::milliseconds(0);
    }
    context.live.hand_over(std::move(printed));
    return status == RecvStatus::disconnected;
  };
  auto watched =
      watch_engine(*child, stop, POLL_INTERVAL, [&] { hand_over_lines(std::chrono::milliseconds(0)); });
  if (!watched) return failed(failure(std::move(watched.error())));
  if (watched->stopped) return Canceled{};  // the readers end on their own once the pipes close

  // Must come before the drain: once the reader has ended, its sender is gone, so the loop with
  // zero wait takes what is left and then sees the disconnect instead of spinning.
  const std::string output = readers->out->join();
  if (watched->status.code == 0) {
    while (!hand_over_lines(std::chrono::milliseconds(0))) {
    }
  }
  const std::string errors = readers->err->join();
  if (watched->status.code != 0) {
    // The last line of standard error becomes the detail of the failure.
    const auto lines = text_lines(errors);
    return failed(failure(exit_failure_text("sherpa-onnx exit code", watched->status,
                                            lines.empty() ? std::string_view() : lines.back())));
  }
  return AsrOutput{parse_gigaam_output(output), {}, "CPU", "ru"};
}

}  // namespace zaltrin::asr
