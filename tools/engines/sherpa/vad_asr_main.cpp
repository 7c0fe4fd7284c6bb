// sherpa-onnx-vad-with-offline-asr: cuts a 16 kHz WAV file into speech stretches with the Silero
// voice-activity model and recognises each stretch with an offline model (sherpa-onnx's C API).
//
//   sherpa-onnx-vad-with-offline-asr --silero-vad-model=FILE --tokens=FILE --nemo-ctc-model=FILE
//       [--num-threads=N] [--model-type=nemo_ctc] [--provider=P] [--silero-vad-threshold=T]
//       [--silero-vad-min-silence-duration=S] [--silero-vad-min-speech-duration=S]
//       [--silero-vad-max-speech-duration=S] [--offset-ms=MS] [--debug=1] WAV
//
// Standard output: one line per stretch as soon as it is recognised, "<start> -- <end>: <text>" in seconds
// of the whole recording. With --offset-ms the recording is read from that time on. On failure the reason
// goes to standard error and the exit code is 1.
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "common/options.h"
#include "common/program.h"
#include "common/wave.h"
#include "sherpa/sherpa_api.h"

namespace zaltrin::engines::sherpa {
namespace {

// As in the diarization program, a name has to be listed here before read_request can see it. The
// array size must follow the list: too small does not compile, too large leaves entries with empty
// names.
constexpr std::array<KnownOption, 14> KNOWN = {{
    {"--silero-vad-model"},
    {"--tokens"},
    {"--nemo-ctc-model"},
    {"--num-threads"},
    {"--model-type"},
    {"--provider"},
    {"--silero-vad-threshold"},
    {"--silero-vad-min-silence-duration"},
    {"--silero-vad-min-speech-duration"},
    {"--silero-vad-max-speech-duration"},
    {"--silero-vad-window-size"},
    {"--offset-ms"},
    {"--debug"},
    {"--help", false},
}};

constexpr const char* USAGE =
    "usage: sherpa-onnx-vad-with-offline-asr --silero-vad-model=FILE --tokens=FILE --nemo-ctc-model=FILE "
    "[options] WAV";
// Both models are configured with this rate, a file at another rate is refused, and sample
// positions are turned into seconds with it.
constexpr int32_t SAMPLE_RATE = 16000;
constexpr float VAD_BUFFER_SECONDS = 60.0f;

// Holds the strings behind the raw pointers of both configuration records, so it has to stay alive
// while the library reads them. The pointers are null until transcribe fills them in.
struct Request {
  std::string vad_model, tokens, model, model_type, provider, wav;
  int64_t offset_ms = 0;
  VadConfig vad{};
  RecognizerConfig recognizer{};
};

// Validates the options and fills in everything except the string pointers. The three model files
// are required; the remaining options have defaults.
std::expected<Request, std::string> read_request(const Options& options) {
  if (options.positional().size() != 1) return std::unexpected(USAGE);
  Request r;
  r.wav = options.positional()[0];
  auto vad = options.existing_file("--silero-vad-model", "voice-activity model");
  if (!vad) return std::unexpected(vad.error());
  auto tokens = options.existing_file("--tokens", "tokens file");
  if (!tokens) return std::unexpected(tokens.error());
  auto model = options.existing_file("--nemo-ctc-model", "recognition model");
  if (!model) return std::unexpected(model.error());
  r.vad_model = *vad;
  r.tokens = *tokens;
  r.model = *model;
  r.model_type = options.text("--model-type").value_or("nemo_ctc");
  r.provider = options.text("--provider").value_or("cpu");

  auto threads = options.integer("--num-threads", 1);
  auto window = options.integer("--silero-vad-window-size", 512);
  auto debug = options.integer("--debug", 0);
  auto offset = options.integer("--offset-ms", 0);
  auto threshold = options.real("--silero-vad-threshold", 0.5f);
  auto silence = options.real("--silero-vad-min-silence-duration", 0.5f);
  auto speech = options.real("--silero-vad-min-speech-duration", 0.25f);
  auto longest = options.real("--silero-vad-max-speech-duration", 20.0f);
  // Has to come before the dereference of offset below. The real numbers are tested in a loop of
  // their own because their result type differs.
  for (const auto* failed : {&threads, &window, &debug, &offset}) {
    if (!*failed) return std::unexpected(failed->error());
  }
  // The offset later becomes an unsigned sample index. A negative one would wrap to a huge number,
  // be limited to the recording's length and skip all of the audio.
  if (*offset < 0) return std::unexpected("--offset-ms: must not be negative");
  r.offset_ms = *offset;
  for (const auto* failed : {&threshold, &silence, &speech, &longest}) {
    if (!*failed) return std::unexpected(failed->error());
  }
  // The values follow the field order of SileroVadConfig, where window_size stands between the two
  // speech durations. The compiler would not notice two swapped floats.
  r.vad.silero_vad = {nullptr, *threshold, *silence, *speech, *window, *longest};
  r.vad.sample_rate = SAMPLE_RATE;
  r.vad.num_threads = *threads;
  r.vad.debug = *debug;
  r.recognizer.sample_rate = SAMPLE_RATE;
  r.recognizer.feature_dim = 80;
  // The thread count and the debug value are shared by the voice-activity model and the
  // recogniser.
  r.recognizer.model_config.num_threads = *threads;
  r.recognizer.model_config.debug = *debug;
  return r;
}

// Recognises one speech stretch and prints its line; `first` is the sample the reading started at.
void recognise(const Api& api, const OfflineRecognizer* recognizer, const SpeechSegment& segment,
               size_t first) {
  // Each stretch gets a stream of its own, so nothing carries over from one to the next, while the
  // loaded recogniser is reused.
  const OfflineStream* stream = api.create_stream(recognizer);
  api.accept_waveform(stream, SAMPLE_RATE, segment.samples, segment.n);
  api.decode(recognizer, stream);
  const RecognizerResult* result = api.stream_result(stream);
  // Positions in the segment count from the first sample fed to the detector, so first is added
  // back. With first = 24000, start = 8000 and n = 16000 the line reads "2.000 -- 3.000".
  const double start = static_cast<double>(first + segment.start) / SAMPLE_RATE;
  const double end = static_cast<double>(first + segment.start + segment.n) / SAMPLE_RATE;
  // A missing result or text still prints the line, with its times and nothing after the colon.
  fmt::print("{:.3f} -- {:.3f}: {}\n", start, end, result != nullptr && result->text ? result->text : "");
  // Standard output is normally block-buffered when piped, so without this a reader would not get
  // the line until much later.
  std::fflush(stdout);
  if (result != nullptr) api.destroy_recognizer_result(result);
  api.destroy_stream(stream);
}

// Recognises and prints the stretches that the detector has finished so far, in queue order, and
// leaves the queue empty.
void drain(const Api& api, const VoiceActivityDetector* vad, const OfflineRecognizer* recognizer,
           size_t first) {
  while (!api.vad_empty(vad)) {
    const SpeechSegment* segment = api.vad_front(vad);
    recognise(api, recognizer, *segment, first);
    // Only after recognise, which still reads the samples of this segment. Destroying it does not
    // take it off the queue; vad_pop does that, and without it the loop would meet the same
    // stretch again.
    api.destroy_speech_segment(segment);
    api.vad_pop(vad);
  }
}

// Feeds the recording to the detector piece by piece and recognises the finished stretches in
// between. Options, audio and sample rate are checked before the library is loaded, so the early
// returns up to create_vad have nothing to release.
std::expected<void, std::string> transcribe(const Options& options) {
  auto request = read_request(options);
  if (!request) return std::unexpected(request.error());
  auto wave = read_wave(request->wav);
  if (!wave) return std::unexpected(wave.error());
  if (wave->sample_rate != SAMPLE_RATE) {
    return std::unexpected(
        fmt::format("{}: sample rate {} Hz, expected {} Hz", request->wav, wave->sample_rate, SAMPLE_RATE));
  }
  auto api = load_api();
  if (!api) return std::unexpected(api.error());

  // Taken here rather than in read_request, because moving the request could relocate the
  // characters of short strings and leave these pointers dangling.
  request->vad.silero_vad.model = request->vad_model.c_str();
  request->vad.provider = request->provider.c_str();
  auto& model = request->recognizer.model_config;
  model.nemo_ctc = request->model.c_str();
  model.tokens = request->tokens.c_str();
  model.provider = request->provider.c_str();
  model.model_type = request->model_type.c_str();

  const VoiceActivityDetector* vad = api->create_vad(&request->vad, VAD_BUFFER_SECONDS);
  if (vad == nullptr)
    return std::unexpected(fmt::format("cannot load the voice-activity model {}", request->vad_model));
  const OfflineRecognizer* recognizer = api->create_recognizer(&request->recognizer);
  if (recognizer == nullptr) {
    // The detector already exists at this point and would leak without this call.
    api->destroy_vad(vad);
    return std::unexpected(
        fmt::format("cannot load the recognition model {} with tokens {}", request->model, request->tokens));
  }
  const auto window = static_cast<size_t>(request->vad.silero_vad.window_size);
  // At 16 samples per millisecond an offset of 1500 ms starts at sample 24000. An offset beyond
  // the end is limited to the length of the recording, so the loop below feeds nothing.
  const size_t first =
      std::min(static_cast<size_t>(request->offset_ms) * (SAMPLE_RATE / 1000), wave->samples.size());
  for (size_t at = first; at < wave->samples.size(); at += window) {
    // The last piece may be shorter than the others; it is passed as it is, without padding.
    const size_t n = std::min(window, wave->samples.size() - at);
    api->vad_accept(vad, wave->samples.data() + at, static_cast<int32_t>(n));
    // Draining inside the loop makes lines appear while the file is still being read and keeps
    // finished stretches from piling up in the detector.
    drain(*api, vad, recognizer, first);
  }
  // Speech that lasts to the end of the recording has no closing silence, so the detector must be
  // told to finish it. The second drain then picks up that last stretch.
  api->vad_flush(vad);
  drain(*api, vad, recognizer, first);
  api->destroy_recognizer(recognizer);
  api->destroy_vad(vad);
  return {};
}

}  // namespace
}  // namespace zaltrin::engines::sherpa

int main(int argc, char** argv) {
  using namespace zaltrin::engines;
  // Same frame as the diarization program, with values in the "--name=value" form; an error
  // returned by transcribe becomes exit code 1.
  return run_program(std::span(argv + 1, argc - 1), sherpa::KNOWN, true, sherpa::USAGE, sherpa::transcribe);
}
