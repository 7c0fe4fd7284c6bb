// transcribe-cli: recognises a 16 kHz WAV file with a GGUF speech model (transcribe.cpp).
//
//   transcribe-cli [-q] -m MODEL [-l LANGUAGE] [--backend cpu|vulkan|auto] [--threads N]
//       [--timestamps word|segment|token|none] [--offset-ms MS] WAV
//
// The recording is recognised window by window (recording_windows.h), from --offset-ms on when given;
// times are those of the whole recording. Standard output: each window's words as soon as it is
// recognised, then the whole recognition (transcript_output.h). On failure the reason goes to standard
// error and the exit code is 1.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/library.h"
#include "common/options.h"
#include "common/program.h"
#include "common/wave.h"
#include "transcribe/recording_windows.h"
#include "transcribe/transcribe_api.h"
#include "transcribe/transcript_output.h"

namespace zaltrin::engines::transcribe {
namespace {

constexpr std::array<KnownOption, 9> KNOWN = {{
    {"-q", false},
    {"-m"},
    {"-l"},
    {"--backend"},
    {"--threads"},
    {"-t"},
    {"--timestamps"},
    {"--offset-ms"},
    {"--help", false},
}};

constexpr const char* USAGE =
    "usage: transcribe-cli [-q] -m MODEL [-l LANGUAGE] [--backend cpu|vulkan|auto] [--threads N] "
    "[--timestamps word|segment|token|none] [--offset-ms MS] WAV";
constexpr int32_t SAMPLE_RATE = 16000;
// The status that recognise_windows answers with a second try instead of giving up.
constexpr int ERR_UNSUPPORTED_TIMESTAMPS = 12;

void drop_log(int, const char*, void*) {}
void log_to_stderr(int, const char* message, void*) {
  // The empty message must leave here: the last-character test below would index at length 0 - 1.
  if (message == nullptr || *message == '\0') return;
  std::fputs(message, stderr);
  // Adds a line end only where the message lacks one, so messages that bring their own leave no
  // blank lines.
  if (message[std::strlen(message) - 1] != '\n') std::fputc('\n', stderr);
}

std::expected<int, std::string> backend_of(const Options& options) {
  const std::string backend = options.text("--backend").value_or("auto");
  if (backend == "cpu") return BACKEND_CPU;
  if (backend == "vulkan") return BACKEND_VULKAN;
  if (backend == "auto") return 0;
  return std::unexpected(fmt::format("--backend: unknown backend {}", backend));
}

std::expected<int, std::string> timestamps_of(const Options& options) {
  const std::string kind = options.text("--timestamps").value_or("word");
  if (kind == "word") return TIMESTAMPS_WORD;
  if (kind == "segment") return TIMESTAMPS_SEGMENT;
  if (kind == "token") return TIMESTAMPS_TOKEN;
  if (kind == "none") return 0;
  return std::unexpected(fmt::format("--timestamps: unknown kind {}", kind));
}

// Copies a library text into a string of its own, so it outlives the session. Null becomes empty,
// since building a std::string from null is undefined.
std::string text_of(const char* text) {
  return text ? text : "";
}

// The session's recognition; the library's texts live only as long as the session.
Transcript read_transcript(const Api& api, const Session* session) {
  Transcript transcript;
  // Each window's transcript carries the backend, but append_window does not take it over;
  // transcribe sets it on the final one.
  transcript.backend = text_of(api.model_backend(api.get_model(session)));
  transcript.text = text_of(api.full_text(session));
  for (int i = 0, n = api.n_segments(session); i < n; ++i) {
    // Only the size field is set and the rest is zero, so `text` is null unless the library fills
    // it. An entry whose call fails is left out and the others are still read.
    Segment s{sizeof(Segment)};
    if (api.get_segment(session, i, &s) == STATUS_OK)
      transcript.segments.push_back({s.t0_ms, s.t1_ms, text_of(s.text)});
  }
  for (int i = 0, n = api.n_words(session); i < n; ++i) {
    Word w{sizeof(Word)};
    if (api.get_word(session, i, &w) == STATUS_OK)
      transcript.words.push_back({w.t0_ms, w.t1_ms, text_of(w.text)});
  }
  for (int i = 0, n = api.n_tokens(session); i < n; ++i) {
    Token t{sizeof(Token)};
    if (api.get_token(session, i, &t) == STATUS_OK)
      transcript.tokens.push_back({t.t0_ms, t.t1_ms, text_of(t.text)});
  }
  return transcript;
}

// Appends a window's recognition, its times moved into the whole recording's.
void append_window(Transcript& whole, Transcript window, int64_t shift_ms) {
  // The window came by value, so moving its times here leaves no trace in the caller. It must
  // happen once per window, before the entries join those of earlier windows.
  shift_times(window.segments, shift_ms);
  shift_times(window.words, shift_ms);
  shift_times(window.tokens, shift_ms);
  // One blank joins the texts of two windows; a silent window adds nothing, so "a", "" and "b"
  // give "a b".
  if (!window.text.empty()) whole.text += (whole.text.empty() ? "" : " ") + window.text;
  whole.segments.insert(whole.segments.end(), window.segments.begin(), window.segments.end());
  whole.words.insert(whole.words.end(), window.words.begin(), window.words.end());
  whole.tokens.insert(whole.tokens.end(), window.tokens.begin(), window.tokens.end());
}

// Recognises the samples from `first` on, window by window, printing each window's words as it ends.
std::expected<Transcript, std::string> recognise_windows(const Api& api, Session* session,
                                                         std::span<const float> samples, size_t first,
                                                         RunParams& run) {
  Transcript whole;
  // Windows follow each other without gap or overlap. The loop ends because window_end lies past
  // `start` for every start inside the recording; with `first` at the end it never runs and the
  // result is empty.
  for (size_t start = first; start < samples.size();) {
    const size_t end = window_end(samples, start);
    const auto window = samples.subspan(start, end - start);
    // A window holds at most WINDOW_SAMPLES = 960000 samples, so the cast to int loses nothing.
    int status = api.run(session, window.data(), static_cast<int>(window.size()), &run);
    if (status == ERR_UNSUPPORTED_TIMESTAMPS) {  // the model has no word times: take what it has
      // `run` is the caller's record, so the lower setting stays for the following windows and
      // they skip the failing first try.
      run.timestamps = 1;
      status = api.run(session, window.data(), static_cast<int>(window.size()), &run);
    }
    // Words of earlier windows are already on standard output by now; the collected transcript is
    // dropped.
    if (status != STATUS_OK)
      return std::unexpected(fmt::format("recognition failed: {}", api.status_string(status)));
    // The division leaves no remainder: the offset is a whole number of milliseconds and cuts lie
    // on 10 ms frames from there. A start of 721600 gives 45100 ms, so a word 500 ms into that
    // window is printed at 45600 ms.
    const auto shift_ms = static_cast<int64_t>(start / SAMPLES_PER_MS);
    // Must be read before the next run on the same session, which is asked for a new recognition.
    Transcript recognised = read_transcript(api, session);
    // Each `word` is a copy. Shifting the entries themselves would move them twice, as
    // append_window shifts them again.
    for (auto word : recognised.words) {
      word.start_ms += shift_ms;
      word.end_ms += shift_ms;
      std::fputs(printed_word_line(word).c_str(), stdout);
    }
    // Standard output is fully buffered when it is a pipe, so without this the reader would not
    // see the words until much later.
    std::fflush(stdout);
    append_window(whole, std::move(recognised), shift_ms);
    start = end;
  }
  return whole;
}

std::expected<void, std::string> transcribe(const Options& options) {
  // Everything that can be checked from the arguments and the WAV file comes before the library
  // and model are loaded, so a wrong option fails quickly.
  if (options.positional().size() != 1) return std::unexpected(USAGE);
  const std::string wav_path = options.positional()[0];
  auto model_path = options.existing_file("-m", "model");
  if (!model_path) return std::unexpected(model_path.error());
  auto backend = backend_of(options);
  if (!backend) return std::unexpected(backend.error());
  auto timestamps = timestamps_of(options);
  if (!timestamps) return std::unexpected(timestamps.error());
  // `--threads` wins over `-t`, which in turn wins over the default of 4.
  auto threads = options.integer("--threads", options.integer("-t", 4).value_or(4));
  if (!threads) return std::unexpected(threads.error());
  auto offset_ms = options.integer("--offset-ms", 0);
  if (!offset_ms) return std::unexpected(offset_ms.error());
  if (*offset_ms < 0) return std::unexpected("--offset-ms: must not be negative");
  const std::string language = options.text("-l").value_or("auto");

  auto wave = read_wave(wav_path);
  if (!wave) return std::unexpected(wave.error());
  // Nothing here resamples, and SAMPLES_PER_MS turns positions into times on the assumption of
  // this rate.
  if (wave->sample_rate != SAMPLE_RATE) {
    return std::unexpected(
        fmt::format("{}: sample rate {} Hz, expected {} Hz", wav_path, wave->sample_rate, SAMPLE_RATE));
  }
  auto api = load_api();
  if (!api) return std::unexpected(api.error());
  // Has to pass before the init calls below, which write into records of the declared sizes.
  if (auto layouts = check_layouts(*api); !layouts) return std::unexpected(layouts.error());
  // Set before the backends start, so that their messages too go to the chosen function.
  api->log_set(options.has("-q") ? drop_log : log_to_stderr, nullptr);
  const std::string backends_dir = program_dir().string();
  if (int status = api->init_backends(backends_dir.c_str()); status != STATUS_OK) {
    return std::unexpected(
        fmt::format("no compute backend in {}: {}", backends_dir, api->status_string(status)));
  }

  ModelLoadParams load{};
  // The library fills in the record first and the program's choices follow; in the other order
  // they could be overwritten.
  api->model_load_params_init(&load);
  load.backend = *backend;
  SessionParams session_params{};
  api->session_params_init(&session_params);
  session_params.n_threads = *threads;
  Session* session = nullptr;
  // From a successful open on, this function owns the session, and each way out below has to close
  // it.
  if (int status = api->open(model_path->c_str(), &load, &session_params, &session); status != STATUS_OK) {
    return std::unexpected(fmt::format("cannot load model {}: {}", *model_path, api->status_string(status)));
  }

  RunParams run{};
  api->run_params_init(&run);
  run.timestamps = *timestamps;
  // The record keeps a bare pointer into `language`, which must therefore stay unchanged until the
  // last window is done. "auto" is passed as null.
  run.language = language == "auto" ? nullptr : language.c_str();
  // Starts after the model is loaded, so the realtime factor covers recognition and printing only.
  const auto started = std::chrono::steady_clock::now();
  // An offset of 2000 ms starts at sample 32000. One past the end is cut to the recording's size,
  // which leaves no window and an empty transcript, not an error.
  const size_t first = std::min(static_cast<size_t>(*offset_ms) * SAMPLES_PER_MS, wave->samples.size());
  auto recognised = recognise_windows(*api, session, wave->samples, first, run);
  if (!recognised) {
    api->close(session);
    return std::unexpected(recognised.error());
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Counts just the part after the offset: 30 s of work on 120 s of audio gives 0.25. With nothing
  // left the factor is 0, which avoids a division by zero.
  const double audio = static_cast<double>(wave->samples.size() - first) / SAMPLE_RATE;

  Transcript transcript = std::move(*recognised);
  // Asked of the session directly, so the name is there even when no window ran, and before the
  // close that ends the library's texts.
  transcript.backend = text_of(api->model_backend(api->get_model(session)));
  transcript.realtime = audio > 0 ? elapsed / audio : 0.0;
  std::fputs(transcript_output(transcript).c_str(), stdout);
  api->close(session);
  return {};
}

}  // namespace
}  // namespace zaltrin::engines::transcribe

int main(int argc, char** argv) {
  using namespace zaltrin::engines;
  // Skips the program's own name; the span holds the arguments alone.
  return run_program(std::span(argv + 1, argc - 1), transcribe::KNOWN, false, transcribe::USAGE,
                     transcribe::transcribe);
}
