// transcribe-cli: recognises a 16 kHz WAV file with a GGUF speech model (transcribe.cpp).
//
//   transcribe-cli [-q] -m MODEL [-l LANGUAGE] [--backend cpu|vulkan|auto] [--threads N]
//       [--timestamps word|segment|token|none] WAV
//
// Standard output: see transcript_output.h. On failure the reason goes to standard error and the exit
// code is 1.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/library.h"
#include "common/options.h"
#include "common/program.h"
#include "common/wave.h"
#include "transcribe/transcribe_api.h"
#include "transcribe/transcript_output.h"

namespace zaltrin::engines::transcribe {
namespace {

constexpr std::array<KnownOption, 8> KNOWN = {{
    {"-q", false},
    {"-m"},
    {"-l"},
    {"--backend"},
    {"--threads"},
    {"-t"},
    {"--timestamps"},
    {"--help", false},
}};

constexpr const char* USAGE =
    "usage: transcribe-cli [-q] -m MODEL [-l LANGUAGE] [--backend cpu|vulkan|auto] [--threads N] "
    "[--timestamps word|segment|token|none] WAV";
constexpr int32_t SAMPLE_RATE = 16000;
constexpr int ERR_UNSUPPORTED_TIMESTAMPS = 12;

void drop_log(int, const char*, void*) {}
void log_to_stderr(int, const char* message, void*) {
  if (message == nullptr || *message == '\0') return;
  std::fputs(message, stderr);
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

std::string text_of(const char* text) {
  return text ? text : "";
}

// The session's recognition; the library's texts live only as long as the session.
Transcript read_transcript(const Api& api, const Session* session) {
  Transcript transcript;
  transcript.backend = text_of(api.model_backend(api.get_model(session)));
  transcript.text = text_of(api.full_text(session));
  for (int i = 0, n = api.n_segments(session); i < n; ++i) {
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

std::expected<void, std::string> transcribe(const Options& options) {
  if (options.positional().size() != 1) return std::unexpected(USAGE);
  const std::string wav_path = options.positional()[0];
  auto model_path = options.existing_file("-m", "model");
  if (!model_path) return std::unexpected(model_path.error());
  auto backend = backend_of(options);
  if (!backend) return std::unexpected(backend.error());
  auto timestamps = timestamps_of(options);
  if (!timestamps) return std::unexpected(timestamps.error());
  auto threads = options.integer("--threads", options.integer("-t", 4).value_or(4));
  if (!threads) return std::unexpected(threads.error());
  const std::string language = options.text("-l").value_or("auto");

  auto wave = read_wave(wav_path);
  if (!wave) return std::unexpected(wave.error());
  if (wave->sample_rate != SAMPLE_RATE) {
    return std::unexpected(
        fmt::format("{}: sample rate {} Hz, expected {} Hz", wav_path, wave->sample_rate, SAMPLE_RATE));
  }
  auto api = load_api();
  if (!api) return std::unexpected(api.error());
  if (auto layouts = check_layouts(*api); !layouts) return std::unexpected(layouts.error());
  api->log_set(options.has("-q") ? drop_log : log_to_stderr, nullptr);
  const std::string backends_dir = program_dir().string();
  if (int status = api->init_backends(backends_dir.c_str()); status != STATUS_OK) {
    return std::unexpected(
        fmt::format("no compute backend in {}: {}", backends_dir, api->status_string(status)));
  }

  ModelLoadParams load{};
  api->model_load_params_init(&load);
  load.backend = *backend;
  SessionParams session_params{};
  api->session_params_init(&session_params);
  session_params.n_threads = *threads;
  Session* session = nullptr;
  if (int status = api->open(model_path->c_str(), &load, &session_params, &session); status != STATUS_OK) {
    return std::unexpected(fmt::format("cannot load model {}: {}", *model_path, api->status_string(status)));
  }

  RunParams run{};
  api->run_params_init(&run);
  run.timestamps = *timestamps;
  run.language = language == "auto" ? nullptr : language.c_str();
  const auto started = std::chrono::steady_clock::now();
  int status = api->run(session, wave->samples.data(), static_cast<int>(wave->samples.size()), &run);
  if (status == ERR_UNSUPPORTED_TIMESTAMPS) {  // the model has no word times: take what it has
    run.timestamps = 1;
    status = api->run(session, wave->samples.data(), static_cast<int>(wave->samples.size()), &run);
  }
  if (status != STATUS_OK) {
    api->close(session);
    return std::unexpected(fmt::format("recognition failed: {}", api->status_string(status)));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double audio = static_cast<double>(wave->samples.size()) / SAMPLE_RATE;

  Transcript transcript = read_transcript(*api, session);
  transcript.realtime = audio > 0 ? elapsed / audio : 0.0;
  std::fputs(transcript_output(transcript).c_str(), stdout);
  api->close(session);
  return {};
}

}  // namespace
}  // namespace zaltrin::engines::transcribe

int main(int argc, char** argv) {
  using namespace zaltrin::engines;
  return run_program(std::span(argv + 1, argc - 1), transcribe::KNOWN, false, transcribe::USAGE,
                     transcribe::transcribe);
}
