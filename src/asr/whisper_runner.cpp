/*
 * Runs the whisper program on a recording as a child process and turns the JSON file it writes
 * into an AsrOutput. run_whisper_cli chooses between the recording and a cut copy of its tail, and
 * run_program starts the child with one reader per output pipe, each feeding a line channel. The
 * calling thread empties both channels at every tick: standard error gives progress, the backend
 * name and the last lines for a failure text, standard output gives the live segments. Once both
 * channels have closed and the exit code is 0, read_result reads the JSON file, so the live
 * segments are a preview and the file is the result. RunState is touched by the calling thread
 * alone and needs no lock.
 */
#include "asr/whisper_runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <span>

#include "asr/engine_process.h"
#include "audio/wav_writer.h"
#include "core/resources.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::asr {
namespace {

using util::JsonReader;
using util::JsonResult;

// How often the run looks at the stop flag, the program and the lines it printed.
constexpr auto WATCH_TICK = std::chrono::milliseconds(100);
// Blank lines count towards the 12 although whisper_exit_text leaves them out, so a failure text
// can hold fewer.
constexpr size_t RECENT_LINES = 12;
constexpr const char* LOG_TARGET = "asr";

// ---- the JSON file ---------------------------------------------------------------------------------

// One field of a record: its name and how to read its value. An optional field may be absent from the
// object form (its reader takes null as "none" itself).
struct Field {
  std::string_view name;
  bool optional;
  // The readers capture the caller's locals by reference, so a Field must not outlive the function
  // that builds the list.
  std::function<JsonResult<void>(JsonReader&)> read;
};

// Reads a record given as an object of its fields or as an array of them in field order.
JsonResult<void> read_record(JsonReader& reader, std::string_view record, std::span<Field> fields) {
  // In the object form the keys may come in any order. A repeated key is read again and its later
  // value replaces the earlier one.
  if (reader.peek() == JsonReader::Kind::Object) {
    if (auto ok = reader.begin_object(); !ok) return ok;
    std::vector<bool> seen(fields.size(), false);
    while (true) {
      ZTRY(key, reader.next_key());
      if (!key) break;
      bool known = false;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != *key) continue;
        if (auto ok = fields[i].read(reader); !ok) return ok;
        seen[i] = known = true;
        break;
      }
      // An unknown key still has its value consumed, otherwise the next next_key would start in
      // the middle of that value.
      if (!known) {
        if (auto skipped = reader.skip_value(); !skipped) return skipped;
      }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && !fields[i].optional) {
        return std::unexpected(reader.error(fmt::format("missing field `{}`", fields[i].name)));
      }
    }
    return {};
  }
  if (reader.peek() == JsonReader::Kind::Array) {
    if (auto ok = reader.begin_array(); !ok) return ok;
    size_t count = 0;
    while (true) {
      ZTRY(more, reader.has_next_element());
      if (!more) break;
      // This check comes before the read and keeps fields[count] in range: a third element in a
      // two-field record fails here with count 2.
      if (count == fields.size()) return std::unexpected(reader.error("trailing characters"));
      if (auto ok = fields[count].read(reader); !ok) return ok;
      ++count;
    }
    // In the array form a field is known by its position alone, so even an optional one must be
    // present: a one-element array for the outer record fails with "invalid length 1, expected
    // struct Output with 2 elements".
    if (count < fields.size()) {
      return std::unexpected(
          reader.error(fmt::format("invalid length {}, expected {} with {} element{}", count, record,
                                   fields.size(), fields.size() == 1 ? "" : "s")));
    }
    return {};
  }
  return std::unexpected(
      reader.error(fmt::format("invalid type: {}, expected {}", reader.describe_next(), record)));
}

// Moves a value that was read into its field. On an error the target keeps what it had and the
// error goes up to read_record, which ends the whole parse.
template <class T>
JsonResult<void> store(JsonResult<T> value, T& target) {
  if (!value) return std::unexpected(value.error());
  target = std::move(*value);
  return {};
}

// Both {"from": 0, "to": 1500} and [0, 1500] give from 0 and to 1500; in the array form the order
// of this list decides which is which.
JsonResult<void> read_offsets(JsonReader& reader, RawSegment& segment) {
  Field fields[] = {
      {"from", false, [&](JsonReader& r) { return store(r.read_i64(), segment.from); }},
      {"to", false, [&](JsonReader& r) { return store(r.read_i64(), segment.to); }},
  };
  return read_record(reader, "struct Offsets", fields);
}

// The text is kept as read, with its outer spaces; raw_segments_to_segments trims it later.
JsonResult<void> read_raw_segment(JsonReader& reader, RawSegment& segment) {
  Field fields[] = {
      {"text", false, [&](JsonReader& r) { return store(r.read_string(), segment.text); }},
      {"offsets", false, [&](JsonReader& r) { return read_offsets(r, segment); }},
  };
  return read_record(reader, "struct RawSegment", fields);
}

JsonResult<void> read_transcription(JsonReader& reader, std::vector<RawSegment>& segments) {
  if (auto ok = reader.begin_array(); !ok) return ok;
  // Without this, a second "transcription" key would append its entries to those of the first
  // instead of replacing them.
  segments.clear();
  while (true) {
    ZTRY(more, reader.has_next_element());
    if (!more) return {};
    RawSegment segment;
    if (auto ok = read_raw_segment(reader, segment); !ok) return ok;
    segments.push_back(std::move(segment));
  }
}

JsonResult<void> read_optional_language(JsonReader& reader, std::optional<std::string>& language) {
  // The null is tried first because read_string expects a string; a null language means that none
  // was reported.
  if (reader.read_null()) {
    language.reset();
    return {};
  }
  ZTRY(text, reader.read_string());
  language = std::move(text);
  return {};
}

JsonResult<void> read_optional_result(JsonReader& reader, std::optional<std::string>& language) {
  // Cleared before anything is read, so that a null result or a record without a language ends as
  // "none" rather than keeping the value of an earlier "result" key.
  language.reset();
  if (reader.read_null()) return {};
  Field fields[] = {
      {"language", true, [&](JsonReader& r) { return read_optional_language(r, language); }},
  };
  return read_record(reader, "struct OutputResult", fields);
}

// ---- the run -----------------------------------------------------------------------------------------

// What the run learns from the program's standard error.
struct RunState {
  // Stays empty when no whisper_backend_init_gpu line is printed; of several such lines the last
  // one decides.
  std::optional<std::string> backend;
  // Once set, a later "no GPU found" line no longer ends the run.
  bool gpu_seen = false;
  std::deque<std::string> recent_lines;
};

// "Vulkan0 backend" -> "Vulkan0": the rest of the line without the trailing " backend" words.
std::string backend_name(std::string_view rest) {
  const std::string_view trimmed = util::trim_unicode(rest);
  // Cuts the trailing white space but keeps the leading one, so that a rest of just " backend"
  // still matches the suffix and gives an empty name. The loop below takes repeated suffixes too:
  // "Vulkan0 backend backend" becomes "Vulkan0".
  std::string_view name = rest.substr(0, static_cast<size_t>(trimmed.data() + trimmed.size() - rest.data()));
  constexpr std::string_view suffix = " backend";
  while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return std::string(util::trim_unicode(name));
}

}  // namespace

// Gives the progress as a fraction: "progress =  45%" becomes 0.45. A line without the marker, or
// with something other than a finite number after it, gives nothing, so any line can be passed in.
std::optional<double> progress_of_line(std::string_view line) {
  constexpr std::string_view progress_marker = "progress =";
  const auto at = line.find(progress_marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + progress_marker.size());
  // The text after the percent sign is dropped because it would spoil the number; without the
  // sign, the whole rest has to be the number.
  if (auto percent = rest.find('%'); percent != std::string_view::npos) rest = rest.substr(0, percent);
  const auto value = parse_f32(util::trim_unicode(rest));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  // The program can print more than 100% (789% was seen); a run never reports past its end.
  return std::clamp(static_cast<double>(*value / 100.0f), 0.0, 1.0);
}

namespace {

// "hh:mm:ss.mmm" in ms.
std::optional<int64_t> timestamp_ms(std::string_view text) {
  // Each search starts behind the previous hit, and a miss is carried on as npos, so the one check
  // of dot below covers all three separators.
  const auto first = text.find(':');
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  const auto dot = second == std::string_view::npos ? second : text.find('.', second + 1);
  if (dot == std::string_view::npos) return std::nullopt;
  int64_t parts[4] = {};
  const std::string_view fields[4] = {text.substr(0, first), text.substr(first + 1, second - first - 1),
                                      text.substr(second + 1, dot - second - 1), text.substr(dot + 1)};
  for (int i = 0; i < 4; ++i) {
    if (fields[i].empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), parts[i]);
    // A part has to be digits to its end: "12x", " 1" and a number too large for 64 bits are all
    // refused.
    if (ec != std::errc() || end != fields[i].data() + fields[i].size() || parts[i] < 0) return std::nullopt;
  }
  // "00:01:02.500" gives ((0 * 60 + 1) * 60 + 2) * 1000 + 500 = 62500. The last part is added as
  // whole milliseconds, so it needs its three digits.
  return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000 + parts[3];
}

}  // namespace

// "[00:00:01.500 --> 00:00:02.250]  word" gives 1500, 2250 and "word". Other output, and a line
// with times but no text, gives nothing and is passed over by the caller.
std::optional<storage::Segment> printed_segment(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  const auto arrow = line.find(" --> ");
  // The first closing bracket ends the times, so brackets in the spoken text stay part of it. An
  // arrow found behind that bracket belongs to the text and the line is refused; otherwise the
  // length close - arrow - 5 would wrap around. The 5 is the length of " --> ".
  const auto close = line.find(']');
  if (arrow == std::string_view::npos || close == std::string_view::npos || arrow > close)
    return std::nullopt;
  const auto start = timestamp_ms(line.substr(1, arrow - 1));
  const auto end = timestamp_ms(line.substr(arrow + 5, close - arrow - 5));
  const std::string_view text = util::trim_unicode(line.substr(close + 1));
  if (!start || !end || text.empty()) return std::nullopt;
  return storage::Segment{*start, *end, std::string(text), std::nullopt};
}

namespace {

// Hands over the segments among the standard-output lines that have arrived, waiting up to `wait` for
// the first; true once the stream has ended.
bool take_printed_segments(LineReceiver& receiver, std::chrono::milliseconds wait, const SegmentSink& live) {
  std::vector<storage::Segment> printed;
  std::string line;
  bool closed = false;
  for (;;) {
    const RecvStatus status = receiver.recv_timeout(wait, line);
    if (status != RecvStatus::line) {
      closed = status == RecvStatus::disconnected;
      break;
    }
    if (auto segment = printed_segment(line)) printed.push_back(std::move(*segment));
    // Only the first line is waited for; the rest is what has already arrived. Three queued lines
    // therefore go out in one call.
    wait = std::chrono::milliseconds(0);
  }
  // Comes before the return in the closed case too, so segments that arrived just before the end
  // of the stream are still delivered.
  live.hand_over(std::move(printed));
  return closed;
}

// Handles one line; true when the run must end at once because a GPU build found no GPU.
bool handle_line(const std::string& line, const WhisperRequest& request, RunState& run) {
  const std::string_view trimmed = util::trim_unicode(line);
  if (line.find("found GPU device") != std::string::npos) {
    run.gpu_seen = true;
  } else if (request.gpu && !run.gpu_seen && line.find("no GPU found") != std::string::npos) {
    // The line is neither logged nor kept: run_program turns this answer into GPU_UNAVAILABLE and
    // does not build an exit text from the recent lines.
    return true;
  }
  if (line.find("whisper_backend_init") != std::string::npos) {
    util::logger(LOG_TARGET).info("{}", trimmed);
    constexpr std::string_view using_prefix = "whisper_backend_init_gpu: using ";
    if (auto at = line.find(using_prefix); at != std::string::npos) {
      // "whisper_backend_init_gpu: using Vulkan0 backend" records "Vulkan0".
      run.backend = backend_name(std::string_view(line).substr(at + using_prefix.size()));
    } else if (line.find("whisper_backend_init_gpu:") != std::string::npos) {
      // Any other line of that function counts as CPU for the time being; a later "using" line
      // replaces it, so the lines must be handled in the order they were printed.
      run.backend = "CPU";
    }
  }
  if (line.find("whisper_print_timings") != std::string::npos) {
    util::logger(LOG_TARGET).info("{}", trimmed);
  }
  // The callback runs on the thread that called run_whisper_cli, inside the watch loop, so a slow
  // one delays the next look at the stop flag.
  if (auto fraction = progress_of_line(line); fraction && request.on_progress) request.on_progress(*fraction);
  run.recent_lines.emplace_back(trimmed);
  if (run.recent_lines.size() > RECENT_LINES) run.recent_lines.pop_front();
  return false;
}

// Where the standard-error lines stand after the runner took those that came.
enum class Lines { open, closed, no_gpu };

// Handles the lines that have arrived, waiting up to `wait` for the first. Stops at the line that ends
// the run because a GPU build found no GPU, and after any line once `stop` is set, so that a flood of
// lines cannot hold a stop up.
Lines take_lines(LineReceiver& receiver, std::chrono::milliseconds wait, const WhisperRequest& request,
                 RunState& run, const std::atomic<bool>& stop) {
  std::string line;
  for (;;) {
    switch (receiver.recv_timeout(wait, line)) {
      case RecvStatus::disconnected:
        return Lines::closed;
      case RecvStatus::timeout:
        return Lines::open;
      case RecvStatus::line:
        if (handle_line(line, request, run)) return Lines::no_gpu;
        // The answer is the same as for "no more lines yet", so the caller has to look at the stop
        // flag itself.
        if (stop.load()) return Lines::open;
        wait = std::chrono::milliseconds(0);
        break;
    }
  }
}

// The lines "a", "" and "b" are joined as "a | b". When nothing is left, no text at all is passed
// on, rather than an empty one.
std::string whisper_exit_text(const platform::ExitStatus& status, const std::deque<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    if (!joined.empty()) joined += " | ";
    joined += line;
  }
  return exit_failure_text("whisper-cli exit code", status,
                           joined.empty() ? std::nullopt : std::optional<std::string_view>(joined));
}

// The whole file as UTF-8 text, or the operating system's (or the UTF-8 check's) error text.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(util::os_error_text(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the read before any byte came, so it is simply tried again.
      if (errno == EINTR) continue;
      return std::unexpected(util::os_error_text(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  // Checked on the whole text and not per chunk, because a character of several bytes can lie
  // across the border of two reads.
  if (!util::is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
  return text;
}

RunOutcome<AsrOutput> read_result(const WhisperRequest& request, std::optional<std::string> backend,
                                  int64_t shift_ms) {
  std::filesystem::path json_path = request.output_base;
  // Appended rather than set with replace_extension, which would turn a base such as "job.1" into
  // "job.json" and miss the file the program writes for -of.
  json_path += ".json";
  auto text = read_text_file(json_path);
  if (!text) return failed(std::move(text.error()));
  auto file = parse_whisper_file(*text);
  if (!file) return failed(std::move(file.error()));
  // For a tail cut at 60000 ms, a segment from 1500 to 2250 becomes 61500 to 62250. The live
  // segments get the same shift in run_program, so preview and result agree.
  for (auto& segment : file->transcription) {
    segment.from += shift_ms;
    segment.to += shift_ms;
  }
  return whisper_output(*file, std::move(backend));
}

// Has to stay the same test as the one in whisper_arguments: this one decides whether the
// recording is cut, that one whether the filter is switched on. A file system error counts as "no
// filter" instead of throwing.
bool voice_activity_filter_on(const WhisperRequest& request) {
  std::error_code ec;
  return std::filesystem::exists(request.vad_model, ec);
}

// The recording from the run's offset on, for a run with the voice-activity filter, which counts
// --offset-t in speech only: <output_base>.from.wav, removed when the run ends.
class RecordingTail {
 public:
  explicit RecordingTail(const WhisperRequest& request) : path_(request.output_base) { path_ += ".from.wav"; }
  ~RecordingTail() {
    // The error is dropped because a destructor must not throw, and the file may not exist if the
    // copy failed early.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  // A copy would remove the file at its own end, while the program might still be reading it.
  RecordingTail(const RecordingTail&) = delete;
  RecordingTail& operator=(const RecordingTail&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Declared ahead because run_whisper_cli uses it before its definition; both unnamed namespace
// blocks are the same one within this source file.
RunOutcome<AsrOutput> run_program(const WhisperRequest& request, const std::atomic<bool>& stop,
                                  int64_t shift_ms);

}  // namespace

RunOutcome<AsrOutput> run_whisper_cli(const WhisperRequest& request, const std::atomic<bool>& stop) {
  request.live.start();
  // Without the filter the program gets --offset-t and its times already belong to the whole
  // recording, hence the shift of 0.
  if (request.offset_ms <= 0 || !voice_activity_filter_on(request)) return run_program(request, stop, 0);
  // Created before the copy, so that a half-written file is removed on failure too, and kept in
  // scope until run_program has returned.
  RecordingTail tail(request);
  if (auto copied = audio::copy_wav_from(request.wav, tail.path(), request.offset_ms); !copied)
    return failed(std::move(copied.error()));
  WhisperRequest from_tail = request;
  from_tail.wav = tail.path();
  // The copy already starts at the offset; leaving the value in place would make the program skip
  // that stretch a second time. The shift below is therefore taken from the original request.
  from_tail.offset_ms = 0;
  return run_program(from_tail, stop, request.offset_ms);
}

// Asking for the GPU is a preference: without the Vulkan program the path of the plain one is
// returned. That last path is not checked for existence.
std::filesystem::path whisper_exe_path(const core::AppHandle& app, bool gpu) {
  if (gpu) {
    auto vulkan = core::resource_path(app, WHISPER_VULKAN_DIR) / WHISPER_EXE;
    std::error_code ec;
    if (std::filesystem::exists(vulkan, ec)) return vulkan;
  }
  return core::resource_path(app, WHISPER_DIR) / WHISPER_EXE;
}

std::filesystem::path whisper_vad_model_path(const core::AppHandle& app) {
  return core::resource_path(app, SHERPA_MODELS_DIR) / WHISPER_VAD_MODEL;
}

std::vector<std::string> whisper_arguments(const WhisperRequest& request) {
  std::vector<std::string> args = {"-m", request.model.string(), "-f", request.wav.string(),
                                   "-l", request.language,       "-t", std::to_string(request.threads)};
  if (request.offset_ms > 0) args.insert(args.end(), {"--offset-t", std::to_string(request.offset_ms)});
  std::error_code ec;
  // Without the model file the run goes ahead unfiltered instead of failing.
  if (std::filesystem::exists(request.vad_model, ec)) {
    args.insert(args.end(), {"--vad", "-vm", request.vad_model.string(), "-vt", "0.5", "-vp", "30"});
  }
  // The other half of this run depends on these options: -oj with -of writes the file read_result
  // opens, and --print-progress prints the lines progress_of_line looks for.
  args.insert(args.end(), {"-oj", "-of", request.output_base.string(), "--print-progress"});
  return args;
}

namespace {

// One run of the program; `shift_ms` moves its times into the whole recording.
RunOutcome<AsrOutput> run_program(const WhisperRequest& request, const std::atomic<bool>& stop,
                                  int64_t shift_ms) {
  SegmentSink live{nullptr, [&](std::vector<storage::Segment> printed) {
                     for (auto& segment : printed) {
                       segment.start_ms += shift_ms;
                       segment.end_ms += shift_ms;
                     }
                     request.live.hand_over(std::move(printed));
                   }};
  platform::SpawnOptions options{request.program, whisper_arguments(request), platform::Stream::pipe,
                                 platform::Stream::pipe, request.low_priority};
  auto child = platform::spawn_process(options);
  if (!child) return failed(std::move(child.error()));

  auto [sender, receiver] = make_line_channel();
  auto [out_sender, out_receiver] = make_line_channel();
  // Each pipe needs its own reader, since a program that fills an unread pipe blocks on its next
  // write. The sender is moved into the reader so that the channel closes when the reader is done;
  // the loops after the run wait for exactly that.
  auto out_reader = start_pipe_reader(
      *child, "engine-stdout", [pipe = child->take_stdout(), sender = std::move(out_sender)]() mutable {
        forward_pipe_lines(std::move(pipe), std::move(sender));
        return std::string();
      });
  if (!out_reader) return failed(std::move(out_reader.error()));
  auto reader = start_pipe_reader(*child, "engine-stderr",
                                  [pipe = child->take_stderr(), sender = std::move(sender)]() mutable {
                                    forward_pipe_lines(std::move(pipe), std::move(sender));
                                    return std::string();
                                  });
  if (!reader) return failed(std::move(reader.error()));

  // A GPU build that finds no GPU ends its run the way a stop does; the lines are handled on this
  // thread, those that arrived at each tick.
  RunState run;
  // Kept apart from the caller's stop flag, so that a missing GPU can be told from a cancelled job
  // although both end the program in the same way.
  std::atomic<bool> no_gpu = false;
  auto watched = watch_engine(*child, StopSignal(stop, &no_gpu), WATCH_TICK, [&] {
    // Both calls use a wait of 0, so that the pace is set by WATCH_TICK and not by the arrival of
    // lines.
    if (take_lines(receiver, std::chrono::milliseconds(0), request, run, stop) == Lines::no_gpu)
      no_gpu = true;
    take_printed_segments(out_receiver, std::chrono::milliseconds(0), live);
  });
  if (!watched) return failed(std::move(watched.error()));
  // Has to come before the check of stopped, or a run ended for want of a GPU could be returned as
  // Canceled and the reason would be lost.
  if (no_gpu) return failed(std::string(GPU_UNAVAILABLE));
  if (watched->stopped) return Canceled{};  // the readers end once the pipes close

  // The program has ended; its last lines may still be on their way. A stop meanwhile still counts.
  for (;;) {
    const Lines lines = take_lines(receiver, WATCH_TICK, request, run, stop);
    // A short run can end before a tick has seen the line, so the answer is checked again here.
    if (lines == Lines::no_gpu) return failed(std::string(GPU_UNAVAILABLE));
    if (lines == Lines::closed) break;
    if (stop.load()) return Canceled{};
  }
  while (!take_printed_segments(out_receiver, WATCH_TICK, live)) {
    if (stop.load()) return Canceled{};
  }
  (*out_reader)->join();
  (*reader)->join();
  // Judged after the standard-error channel has closed, so that recent_lines holds the program's
  // last words, which usually name the cause.
  if (watched->status.code != 0) return failed(whisper_exit_text(watched->status, run.recent_lines));
  return read_result(request, std::move(run.backend), shift_ms);
}

}  // namespace

util::JsonResult<WhisperFile> parse_whisper_file(std::string_view text) {
  JsonReader reader(text);
  WhisperFile file;
  Field fields[] = {
      {"transcription", false, [&](JsonReader& r) { return read_transcription(r, file.transcription); }},
      {"result", true, [&](JsonReader& r) { return read_optional_result(r, file.language); }},
  };
  // "transcription" is required, while a missing "result" just leaves the language empty. An error
  // on either line ends the function with that error.
  ZCHECK(read_record(reader, "struct Output", fields));
  ZCHECK(reader.finish());
  return file;
}

// Entries with nothing but white space are dropped, so the result can be shorter than the input;
// order and times are kept.
std::vector<storage::Segment> raw_segments_to_segments(const std::vector<RawSegment>& raw) {
  std::vector<storage::Segment> segments;
  segments.reserve(raw.size());
  for (const auto& entry : raw) {
    const std::string_view text = util::trim_unicode(entry.text);
    if (text.empty()) continue;
    segments.push_back(storage::Segment{entry.from, entry.to, std::string(text), std::nullopt});
  }
  return segments;
}

AsrOutput whisper_output(const WhisperFile& file, std::optional<std::string> backend) {
  AsrOutput output;
  output.segments = raw_segments_to_segments(file.transcription);
  output.backend = std::move(backend);
  // " EN " becomes "en". A missing or blank language leaves the field at its default, so a blank
  // is not passed off as a detected language.
  if (file.language) {
    const std::string_view language = util::trim_unicode(*file.language);
    if (!language.empty()) output.language = util::to_lower_unicode(language);
  }
  return output;
}

}  // namespace zaltrin::asr
