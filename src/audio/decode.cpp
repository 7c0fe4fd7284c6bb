#include "audio/decode.h"

#include <vector>

#include "audio/audio_reader.h"
#include "audio/resample.h"
#include "audio/wav_writer.h"

namespace zaltrin::audio {
namespace {

// The buffers of one run, reused from packet to packet.
struct DecodeRun {
  uint32_t track_id = 0;
  AudioDecoder& decoder;
  WavWriter& writer;
  ResampleState resampler;
  DecodedBlock block;
  std::vector<float> out;
  uint64_t written = 0;
};

// Takes every block the decoder has ready, mixes it down and resamples it, and writes the output.
std::expected<void, std::string> drain_decoder(DecodeRun& run) {
  ResampleState& state = run.resampler;
  while (run.decoder.receive(run.block)) {
    // A block that states no channels cannot be mixed down: it is skipped.
    state.input_total += mix_to_mono(run.block.samples, run.block.channels, state.input);
  }
  run.out.clear();
  resample_linear(state, run.out, false);
  auto wrote = write_pcm16(run.writer, run.out);
  if (!wrote) return std::unexpected(wrote.error());
  run.written += *wrote;
  return {};
}

// Reads and decodes packets until the stream ends; canceled when the stop flag is seen first.
std::expected<DecodeStatus, std::string> decode_packets(AudioReader& reader, DecodeRun& run,
                                                        const std::atomic<bool>& stop) {
  Packet packet;
  for (;;) {
    if (stop.load()) return DecodeStatus::canceled;
    if (!reader.next_packet(packet)) break;
    if (packet.track_id() != run.track_id || !run.decoder.send(packet)) continue;
    if (auto drained = drain_decoder(run); !drained) return std::unexpected(drained.error());
  }
  run.decoder.send_end();
  if (auto drained = drain_decoder(run); !drained) return std::unexpected(drained.error());
  return DecodeStatus::completed;
}

}  // namespace

std::expected<DecodeOutcome, std::string> decode_to_wav(const std::filesystem::path& source,
                                                        const std::filesystem::path& wav,
                                                        const std::atomic<bool>& stop) {
  auto reader = open_audio(source);
  if (!reader) return std::unexpected(reader.error());
  const TrackParams* track = reader->default_track();
  if (!track) return std::unexpected("no audio track");
  if (!track->sample_rate) return std::unexpected("unknown sample rate");
  auto decoder = reader->make_decoder(*track);
  if (!decoder) return std::unexpected(decoder.error());
  auto writer = WavWriter::create(wav);
  if (!writer) return std::unexpected(io_error_text(writer.error()));

  DecodeRun run{track->track_id, *decoder, *writer, {}, {}, {}, 0};
  run.resampler.ratio = static_cast<double>(*track->sample_rate) / static_cast<double>(WAV_SAMPLE_RATE);
  auto status = decode_packets(*reader, run, stop);
  if (!status) return std::unexpected(status.error());
  if (*status == DecodeStatus::canceled) {
    (void)finish_wav(*writer);
    return DecodeOutcome{DecodeStatus::canceled, 0};
  }

  run.out.clear();
  resample_linear(run.resampler, run.out, true);
  auto flushed = write_pcm16(*writer, run.out);
  if (!flushed) return std::unexpected(flushed.error());
  if (auto finished = finish_wav(*writer); !finished) return std::unexpected(io_error_text(finished.error()));
  const auto samples = static_cast<int64_t>(run.written + *flushed);
  return DecodeOutcome{DecodeStatus::completed, static_cast<uint64_t>(samples * 1000 / WAV_SAMPLE_RATE)};
}

}  // namespace zaltrin::audio
