// sherpa-onnx-offline-speaker-diarization: who spoke when in a 16 kHz WAV file, with a pyannote
// segmentation model, a speaker-embedding model and clustering (sherpa-onnx's C API).
//
//   sherpa-onnx-offline-speaker-diarization --segmentation.pyannote-model=FILE --embedding.model=FILE
//       [--segmentation.num-threads=N] [--embedding.num-threads=N]
//       [--segmentation.pyannote-window-shift-ratio=R] [--min-duration-on=S] [--min-duration-off=S]
//       [--clustering.num-clusters=K | --clustering.cluster-threshold=T]
//       [--segmentation.provider=P] [--embedding.provider=P] [--debug=1] WAV
//
// Standard output: one turn per line, "<start> -- <end> speaker_NN" in seconds. Standard error:
// "progress <percent>%" lines while it runs, and the reason when it fails (exit code 1).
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

// Options::parse rejects a name that is not listed here, so an option read in read_request needs
// an entry too. Entries take a value unless marked false, which means "--debug" must be written as
// "--debug=1".
constexpr std::array<KnownOption, 13> KNOWN = {{
    {"--segmentation.pyannote-model"},
    {"--embedding.model"},
    {"--segmentation.num-threads"},
    {"--embedding.num-threads"},
    {"--segmentation.pyannote-window-shift-ratio"},
    {"--min-duration-on"},
    {"--min-duration-off"},
    {"--clustering.num-clusters"},
    {"--clustering.cluster-threshold"},
    {"--segmentation.provider"},
    {"--embedding.provider"},
    {"--debug"},
    {"--help", false},
}};

constexpr const char* USAGE =
    "usage: sherpa-onnx-offline-speaker-diarization --segmentation.pyannote-model=FILE "
    "--embedding.model=FILE [options] WAV";

// Owns the strings that the raw pointers in config refer to, so it must outlive the library call
// that reads config. The empty braces zero the whole record, including its reserved space.
struct Request {
  std::string segmentation_model;
  std::string embedding_model;
  std::string segmentation_provider;
  std::string embedding_provider;
  std::string wav;
  DiarizationConfig config{};
};

// Checks the command line before any audio or library is loaded, so a mistake is reported at once.
// The model pointers in config stay null here; diarize sets them.
std::expected<Request, std::string> read_request(const Options& options) {
  if (options.positional().size() != 1) return std::unexpected(USAGE);
  Request request;
  request.wav = options.positional()[0];
  auto segmentation = options.existing_file("--segmentation.pyannote-model", "segmentation model");
  if (!segmentation) return std::unexpected(segmentation.error());
  auto embedding = options.existing_file("--embedding.model", "embedding model");
  if (!embedding) return std::unexpected(embedding.error());
  request.segmentation_model = *segmentation;
  request.embedding_model = *embedding;
  request.segmentation_provider = options.text("--segmentation.provider").value_or("cpu");
  request.embedding_provider = options.text("--embedding.provider").value_or("cpu");

  auto& c = request.config;
  auto seg_threads = options.integer("--segmentation.num-threads", 1);
  auto emb_threads = options.integer("--embedding.num-threads", 1);
  auto shift = options.real("--segmentation.pyannote-window-shift-ratio", 0.1f);
  auto on = options.real("--min-duration-on", 0.3f);
  auto off = options.real("--min-duration-off", 0.5f);
  // The default of -1 is not above zero, so the number of speakers is not fixed and the threshold
  // decides.
  auto clusters = options.integer("--clustering.num-clusters", -1);
  auto threshold = options.real("--clustering.cluster-threshold", 0.5f);
  auto debug = options.integer("--debug", 0);
  // Two loops are needed because integer() and real() return different types and an initializer
  // list holds only one. They must run before the values are dereferenced below. With several bad
  // numbers, an integer is reported ahead of a real one, whatever their order on the command line.
  for (const auto* failed : {&seg_threads, &emb_threads, &clusters, &debug}) {
    if (!*failed) return std::unexpected(failed->error());
  }
  for (const auto* failed : {&shift, &on, &off, &threshold}) {
    if (!*failed) return std::unexpected(failed->error());
  }
  // Both comparisons are false for NaN, so this test relies on real() having refused it.
  if (*shift <= 0 || *shift > 1)
    return std::unexpected(fmt::format("window shift ratio must be in (0, 1]: {}", *shift));
  c.segmentation.pyannote.window_shift_ratio = *shift;
  c.segmentation.num_threads = *seg_threads;
  // One "--debug" value serves both the segmentation and the embedding model.
  c.segmentation.debug = *debug;
  c.embedding.num_threads = *emb_threads;
  c.embedding.debug = *debug;
  c.clustering.num_clusters = *clusters;
  c.clustering.threshold = *threshold;
  c.min_duration_on = *on;
  c.min_duration_off = *off;
  return request;
}

// Passed to the library as its progress callback. The 100.0 makes the division a floating-point
// one: 3 of 8 chunks prints "progress 37.50%". A total of zero prints nothing, which avoids
// dividing by it.
int32_t report_progress(int32_t processed, int32_t total, void* /*arg*/) {
  if (total > 0) {
    std::fprintf(stderr, "progress %.2f%%\n", 100.0 * processed / total);
    std::fflush(stderr);
  }
  return 0;
}

// Goes from the cheap steps to the costly ones: options, audio, library, models. The handles from
// the C API have no destructors, so each return after create_diarization must first destroy what
// exists by then.
std::expected<void, std::string> diarize(const Options& options) {
  auto request = read_request(options);
  if (!request) return std::unexpected(request.error());
  auto wave = read_wave(request->wav);
  if (!wave) return std::unexpected(wave.error());
  auto api = load_api();
  if (!api) return std::unexpected(api.error());

  // The pointers are set only now that the request has reached its final place. Short strings keep
  // their characters inside the object, so pointers taken in read_request could dangle once the
  // request was moved out.
  auto& config = request->config;
  config.segmentation.pyannote.model = request->segmentation_model.c_str();
  config.segmentation.provider = request->segmentation_provider.c_str();
  config.embedding.model = request->embedding_model.c_str();
  config.embedding.provider = request->embedding_provider.c_str();
  const Diarization* diarization = api->create_diarization(&config);
  if (diarization == nullptr) {
    return std::unexpected(fmt::format("cannot load the diarization models (segmentation {}, embedding {})",
                                       request->segmentation_model, request->embedding_model));
  }
  // The needed rate comes from the loaded models, so the file can be checked against it only after
  // they are created.
  const int32_t rate = api->diarization_sample_rate(diarization);
  if (wave->sample_rate != rate) {
    api->destroy_diarization(diarization);
    return std::unexpected(
        fmt::format("{}: sample rate {} Hz, the models need {} Hz", request->wav, wave->sample_rate, rate));
  }
  // The call blocks until the whole recording is processed, and report_progress runs meanwhile.
  // The samples stay owned by wave, which lives until the function returns.
  const DiarizationResult* result =
      api->diarize(diarization, wave->samples.data(), static_cast<int32_t>(wave->samples.size()),
                   report_progress, nullptr);
  if (result == nullptr) {
    api->destroy_diarization(diarization);
    return std::unexpected("diarization failed");
  }
  const int32_t count = api->result_segment_count(result);
  // The sorted segments are released separately from the result, so both need their own destroy
  // call.
  const DiarizationSegment* segments = api->result_sorted_segments(result);
  for (int32_t i = 0; segments != nullptr && i < count; ++i) {
    fmt::print("{:.3f} -- {:.3f} speaker_{:02d}\n", segments[i].start, segments[i].end, segments[i].speaker);
  }
  std::fflush(stdout);
  // Released in reverse order of creation, after the last segment has been printed.
  if (segments != nullptr) api->destroy_segments(segments);
  api->destroy_result(result);
  api->destroy_diarization(diarization);
  return {};
}

}  // namespace
}  // namespace zaltrin::engines::sherpa

int main(int argc, char** argv) {
  using namespace zaltrin::engines;
  // The program name is left out of the span. The true selects the "--name=value" form, so
  // "--embedding.model FILE" fails for want of a value.
  return run_program(std::span(argv + 1, argc - 1), sherpa::KNOWN, true, sherpa::USAGE, sherpa::diarize);
}
