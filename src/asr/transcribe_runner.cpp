/*
 * Runs the transcription program, on the GPU when allowed and possible, and builds segments and
 * words from what it prints. A run checks the files, picks the backend and starts the program; a
 * failed GPU attempt is repeated once on the CPU. While the program runs, its printed words are
 * grouped into live segments. After a clean exit the whole output is parsed by sections, and the
 * result comes from the most detailed section that yields anything. Live and final grouping share
 * joins_segment, so both apply the same limits.
 */
#include "asr/transcribe_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "asr/engine_process.h"
#include "asr/whisper_runner.h"
#include "core/resources.h"
#include "platform/display_adapters.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/unicode_text.h"

namespace zaltrin::asr {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(200);
constexpr const char* LOG_TARGET = "asr";
constexpr uint64_t VRAM_MARGIN_MB = 256;
constexpr size_t ERROR_LINES_KEPT = 6;
// Both limits are inclusive: with a segment ending at 1000 ms, a word starting at 1600 joins it
// and one starting at 1601 opens a new segment.
constexpr int64_t WORD_GAP_MAX_MS = 600;
constexpr int64_t SEGMENT_SPAN_MAX_MS = 15000;
constexpr std::string_view WORD_START_MARK = "\xE2\x96\x81";  // U+2581

constexpr std::string_view TEXT_KEY = "text:";
constexpr std::string_view SEGMENTS_KEY = "segments:";
constexpr std::string_view WORDS_KEY = "words:";
constexpr std::string_view TOKENS_KEY = "tokens:";
constexpr std::string_view BACKEND_KEY = "backend:";
constexpr std::string_view REALTIME_KEY = "realtime:";

// One "[start -> end] text" entry of a section.
struct Entry {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  // Points into the scanned section, so that text must outlive the entry.
  std::string_view text;
};

// "[0.50 -> 1.20] привет" gives 500 to 1200 ms and the text " привет", still untrimmed. An entry's
// text runs up to the next "[" or the end of the section. Brackets that do not hold two numbers
// around "->" are passed over, and a bracket left open ends the scan.
std::vector<Entry> scan_entries(std::string_view section) {
  std::vector<Entry> entries;
  size_t pos = 0;
  while (true) {
    const size_t open = section.find('[', pos);
    if (open == std::string_view::npos) break;
    const size_t close = section.find(']', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view inside = section.substr(open + 1, close - open - 1);
    const size_t arrow = inside.find("->");
    std::optional<double> start, end;
    if (arrow != std::string_view::npos) {
      start = parse_f64(util::trim_unicode(inside.substr(0, arrow)));
      end = parse_f64(util::trim_unicode(inside.substr(arrow + 2)));
    }
    if (!start || !end) {
      pos = close + 1;
      continue;
    }
    size_t text_end = section.find('[', close + 1);
    if (text_end == std::string_view::npos) text_end = section.size();
    entries.push_back({seconds_to_ms_rounded(*start), seconds_to_ms_rounded(*end),
                       section.substr(close + 1, text_end - close - 1)});
    // Stops on the next "[" rather than after it, because that bracket may open the next entry.
    pos = text_end;
  }
  return entries;
}

std::vector<WordTiming> words_from_section(std::string_view section) {
  std::vector<WordTiming> words;
  for (const auto& entry : scan_entries(section)) {
    const std::string_view text = util::trim_unicode(entry.text);
    if (!text.empty()) words.push_back({std::string(text), entry.start_ms, entry.end_ms});
  }
  return words;
}

// Tokens merged into words: a token that begins with the word-start mark opens a new word.
std::vector<WordTiming> words_from_tokens(std::string_view section) {
  std::vector<WordTiming> words;
  WordTiming current;
  for (const auto& entry : scan_entries(section)) {
    const auto pieces = split_whitespace(util::trim_unicode(entry.text));
    if (pieces.empty()) continue;
    // The last piece is taken as the token; anything before it in the entry is left out.
    std::string_view token = pieces.back();
    // Noted before the marks are stripped, since the stripped token no longer shows it. "▁при" at
    // 0 to 200 ms and "вет" at 200 to 400 ms become "привет" at 0 to 400 ms.
    const bool starts_word = token.starts_with(WORD_START_MARK);
    while (token.starts_with(WORD_START_MARK)) token.remove_prefix(WORD_START_MARK.size());
    if (starts_word && !current.text.empty()) {
      words.push_back(std::move(current));
      current = WordTiming{};
    }
    // Tested by text, not by the mark: a token made only of marks closes the previous word but
    // adds no text, so the next token sets the start time.
    if (current.text.empty()) current.start_ms = entry.start_ms;
    current.text += token;
    current.end_ms = entry.end_ms;
  }
  // No further mark follows the last word, so it has to be added here.
  if (!current.text.empty()) words.push_back(std::move(current));
  return words;
}

// Whether a - b <= limit, without overflow.
bool difference_at_most(int64_t a, int64_t b, int64_t limit) {
  int64_t difference = 0;
  // On overflow the sign of the true difference is still known: a below b means it is far below
  // the limit, a above b that it is far above.
  if (__builtin_sub_overflow(a, b, &difference)) return a < b;
  return difference <= limit;
}

// Whether a word goes on the segment before it: close enough after its end, and the segment no longer
// than its limit with the word.
bool joins_segment(const storage::Segment& last, const WordTiming& word) {
  // A word that overlaps the segment gives a negative gap and passes this test.
  return difference_at_most(word.start_ms, last.end_ms, WORD_GAP_MAX_MS) &&
         difference_at_most(word.end_ms, last.start_ms, SEGMENT_SPAN_MAX_MS);
}

std::vector<storage::Segment> segments_from_words(const std::vector<WordTiming>& words) {
  std::vector<storage::Segment> segments;
  for (const auto& word : words) {
    if (!segments.empty()) {
      auto& last = segments.back();
      if (joins_segment(last, word)) {
        append_word(last.text, word.text);
        last.end_ms = word.end_ms;
        continue;
      }
    }
    // The span limit is tested only when joining, so a single word longer than 15 s still becomes
    // a segment of its own.
    segments.push_back(storage::Segment{word.start_ms, word.end_ms, word.text, std::nullopt});
  }
  return segments;
}

// The output without the lines of the words printed as they were recognised.
std::string without_printed_words(std::string_view output) {
  std::string kept;
  kept.reserve(output.size());
  for (const auto line : text_lines(output)) {
    if (printed_segment(line)) continue;
    kept += line;
    // text_lines strips the line ends, so "\r\n" comes back as "\n" and a last line without a line
    // end gains one.
    kept += '\n';
  }
  return kept;
}

// The segments of the printed words, grouped as segments_from_words groups them: a segment is handed
// over once a word that does not join it arrives, so what is handed over never changes later.
class PrintedWords {
 public:
  explicit PrintedWords(const SegmentSink& live) : live_(live) {}

  // Takes the lines that have arrived, waiting up to `wait` for the first; true once the stream ended.
  bool take(LineReceiver& receiver, std::chrono::milliseconds wait) {
    std::vector<storage::Segment> closed;
    std::string line;
    RecvStatus status;
    while ((status = receiver.recv_timeout(wait, line)) == RecvStatus::line) {
      // Only the first line is worth waiting for; after it the loop takes what is already queued,
      // so the watch loop is not held up.
      wait = std::chrono::milliseconds(0);
      const auto word = printed_segment(line);
      if (!word) continue;
      const WordTiming timing{word->text, word->start_ms, word->end_ms};
      if (open_ && joins_segment(*open_, timing)) {
        append_word(open_->text, timing.text);
        open_->end_ms = timing.end_ms;
        continue;
      }
      if (open_) closed.push_back(std::move(*open_));
      open_ = *word;
    }
    live_.hand_over(std::move(closed));
    return status == RecvStatus::disconnected;
  }

 private:
  // Held by reference: the sink must outlive this object.
  const SegmentSink& live_;
  // The segment still growing. It is kept between calls because its next word may arrive on a
  // later tick.
  std::optional<storage::Segment> open_;
};

// Without the key the backend is unknown and nullopt is returned. With it, only the first word
// after the key counts: "cpu" in any letter case gives "CPU", and anything else, even nothing,
// gives "GPU".
std::optional<std::string> reported_backend(std::string_view output) {
  if (output.find(BACKEND_KEY) == std::string_view::npos) return std::nullopt;
  const auto words = split_whitespace(output_section(output, BACKEND_KEY, {}));
  const bool cpu =
      !words.empty() && std::ranges::equal(words.front(), std::string_view("cpu"), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
      });
  return cpu ? "CPU" : "GPU";
}

// The last six lines of the standard error joined with "\n".
std::string last_error_lines(std::string_view errors) {
  const auto lines = text_lines(errors);
  // With 10 lines this starts at index 4 and keeps 4 to 9; with six or fewer it keeps them all.
  const size_t first = lines.size() > ERROR_LINES_KEPT ? lines.size() - ERROR_LINES_KEPT : 0;
  std::string joined;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

void report_label(const TranscribeContext& context, std::string_view label) {
  if (context.on_runtime_label) context.on_runtime_label(label);
}

// The GPU decision: the user allows it and the GPU has the model's need + 256 MB free (or an unknown amount).
bool decide_gpu(const TranscribeContext& context, const models::TranscribeModel& model) {
  if (!context.gpu) return false;
  const auto free = platform::query_free_vram_mb();
  // A model that needs 1000 MB goes to the CPU at 1255 MB free and to the GPU at 1256. An unknown
  // amount counts as enough; if the GPU run then fails, run_transcribe_cli still has the CPU to
  // fall back on.
  if (free && *free < model.need_mb + VRAM_MARGIN_MB) {
    util::logger(LOG_TARGET)
        .info("job {}: not enough VRAM for {} (free {} MB, need {} MB), using CPU", context.job_id, model.id,
              *free, model.need_mb);
    return false;
  }
  return true;
}

}  // namespace

// Returns what stands between the first occurrence of the key and the nearest following stop key,
// as a view into the text. In "words: a tokens: b" the key "words:" with the stop "tokens:" gives
// " a ". A missing key gives an empty view, which callers treat like an empty section.
std::string_view output_section(std::string_view text, std::string_view key,
                                const std::vector<std::string_view>& stop_keys) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view section = text.substr(at + key.size());
  // A second occurrence of the same key ends the section too.
  section = section.substr(0, section.find(key));
  // Each cut works on what the previous one left, so the nearest stop key wins whatever the order
  // of the list. A stop key that is not found cuts nothing, because substr with npos keeps the
  // rest.
  for (const auto stop : stop_keys) section = section.substr(0, section.find(stop));
  return section;
}

AsrOutput parse_transcribe_output(std::string_view printed, const std::string& language,
                                  int64_t duration_ms) {
  // The words printed during the run are removed first, so that they are not read as part of a
  // section. This string must live until the end of the function, since the views below point into
  // it; the result takes copies.
  const std::string sections = without_printed_words(printed);
  const std::string_view output = sections;
  AsrOutput result;
  const std::string_view text = util::trim_unicode(
      output_section(output, TEXT_KEY, {SEGMENTS_KEY, WORDS_KEY, TOKENS_KEY, REALTIME_KEY}));
  result.words = words_from_section(output_section(output, WORDS_KEY, {TOKENS_KEY, REALTIME_KEY}));
  // Tokens are merged into words only when the words section gave none.
  if (result.words.empty())
    result.words = words_from_tokens(output_section(output, TOKENS_KEY, {REALTIME_KEY}));
  // Segments are built from words whenever there are any; the printed segments section is read
  // only without them.
  if (!result.words.empty()) {
    result.segments = segments_from_words(result.words);
  } else {
    for (const auto& entry :
         scan_entries(output_section(output, SEGMENTS_KEY, {WORDS_KEY, TOKENS_KEY, REALTIME_KEY}))) {
      const std::string_view entry_text = util::trim_unicode(entry.text);
      if (entry_text.empty()) continue;
      result.segments.push_back(
          storage::Segment{entry.start_ms, entry.end_ms, std::string(entry_text), std::nullopt});
    }
    if (result.segments.empty() && !text.empty()) {
      // With plain text alone, one segment spans the whole recording. The clamp keeps a negative
      // duration from putting its end before its start.
      result.segments.push_back(
          storage::Segment{0, std::max<int64_t>(duration_ms, 0), std::string(text), std::nullopt});
    }
  }
  result.backend = reported_backend(output);
  result.language = language;
  return result;
}

// Escapes quotes, backslashes, line ends and tabs, so an error text of several lines stays on one
// log line: a, line feed, b becomes Some("a\nb") with the line feed written as two characters.
std::string debug_some_text(std::string_view text) {
  std::string out = "Some(\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\")";
}

std::vector<std::string> transcribe_arguments(const TranscribeRun& run) {
  std::vector<std::string> args = {"-q",
                                   "-m",
                                   run.model.string(),
                                   "-l",
                                   run.language,
                                   "--backend",
                                   run.gpu ? "vulkan" : "cpu",
                                   "--threads",
                                   std::to_string(run.threads),
                                   "--timestamps",
                                   "word"};
  // Left out for a run from the beginning.
  if (run.offset_ms > 0) args.insert(args.end(), {"--offset-ms", std::to_string(run.offset_ms)});
  args.push_back(run.wav.string());
  return args;
}

RunOutcome<AsrOutput> transcribe_with_cli(const TranscribeRun& run, const std::atomic<bool>& stop,
                                          const SegmentSink& live) {
  platform::SpawnOptions options{run.program, transcribe_arguments(run), platform::Stream::pipe,
                                 platform::Stream::pipe, run.low_priority};
  auto child = platform::spawn_process(options);
  if (!child) return failed(std::move(child.error()));

  // The lines go to the live segments as they come; the whole text, read as before, makes the result.
  auto [sender, receiver] = make_line_channel();
  // The reader body must be copyable to fit PipeBody, while LineSender can only be moved. Moving
  // it out of the shared pointer lets it be dropped when the reading ends, which disconnects the
  // channel.
  auto shared_sender = std::make_shared<LineSender>(std::move(sender));
  auto readers = read_outputs(*child, [shared_sender](platform::UniqueFd pipe) {
    return read_pipe_to_string_sending_lines(std::move(pipe), std::move(*shared_sender));
  });
  if (!readers) return failed(std::move(readers.error()));
  PrintedWords words(live);
  // Each tick takes the waiting lines without blocking, so live words do not delay the next check
  // of the stop flag.
  auto watched =
      watch_engine(*child, stop, POLL_INTERVAL, [&] { words.take(receiver, std::chrono::milliseconds(0)); });
  if (!watched) return failed(std::move(watched.error()));
  if (watched->stopped) return Canceled{};  // the readers end on their own once the pipes close
  // Joined before the channel is drained: the sender is gone by then, so the loop below ends on
  // the disconnect after the last queued line.
  const std::string output = readers->out->join();
  const std::string errors = readers->err->join();
  if (watched->status.code == 0) {
    while (!words.take(receiver, std::chrono::milliseconds(0))) {
    }
  }
  // A failed exit discards the output and reports the end of standard error instead.
  if (watched->status.code != 0)
    return failed(exit_failure_text("transcribe-cli exit", watched->status, last_error_lines(errors)));
  return parse_transcribe_output(output, run.language, run.duration_ms);
}

RunOutcome<AsrOutput, AsrError> run_transcribe_cli(const TranscribeContext& context,
                                                   const models::TranscribeModel& model,
                                                   const std::atomic<bool>& stop) {
  TranscribeRun run;
  run.program = core::resource_path(context.app, TRANSCRIBE_DIR) / TRANSCRIBE_EXE;
  // Checked before starting, so a missing program and a missing model are told apart by their
  // error kinds.
  if (!util::path_exists(run.program)) {
    return failed(
        AsrError{AsrErrorKind::internal, fmt::format("transcribe-cli not found: {}", run.program.string())});
  }
  auto model_path = models::transcribe_model_path(context.app.app_data_dir(), model.file);
  if (!model_path) return failed(AsrError{AsrErrorKind::model_missing, model_path.error()});
  if (!util::path_exists(*model_path))
    return failed(AsrError{AsrErrorKind::model_missing, model_path->string()});
  run.model = *model_path;
  run.wav = context.wav;
  run.language = context.language;
  run.threads = context.threads;
  run.low_priority = context.low_priority;
  run.duration_ms = context.duration_ms;
  run.offset_ms = context.offset_ms;

  // Decided anew for each run, because the amount of free video memory changes.
  run.gpu = decide_gpu(context, model);
  const char* label = run.gpu ? "Vulkan" : "CPU";
  report_label(context, label);

  // Started before the first attempt, so the logged time includes a failed GPU run.
  const auto started = Clock::now();
  context.live.start();
  auto result = transcribe_with_cli(run, stop, context.live);
  // A canceled run is not a failed one, so a stop does not lead to a second attempt.
  if (run.gpu && result.is_failed()) {
    util::logger(LOG_TARGET)
        .warn("job {}: transcribe {} gpu failed, retry on cpu: {}", context.job_id, model.id,
              debug_some_text(result.error()));
    run.gpu = false;
    // The CPU attempt begins the same stretch again, so the live segments get a new start as well.
    context.live.start();
    result = transcribe_with_cli(run, stop, context.live);
    // Replaces the GPU label reported before the first attempt.
    report_label(context, "CPU");
  } else {
    report_label(context, label);
  }
  if (result.is_failed()) return failed(AsrError{AsrErrorKind::asr_failed, result.error()});
  util::logger(LOG_TARGET)
      .info("job {}: engine=transcribe-{}, took {:.1f}s", context.job_id, model.id,
            std::chrono::duration<double>(Clock::now() - started).count());
  // Comes after the log line, so a canceled run has its time logged too.
  if (result.is_canceled()) return Canceled{};
  return std::move(result).value();
}

}  // namespace zaltrin::asr
