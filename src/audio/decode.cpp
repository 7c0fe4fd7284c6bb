#include "audio/decode.h"

#include <vector>

#include "audio/audio_reader.h"
#include "audio/resample.h"
#include "audio/wav_writer.h"
#include "util/try.h"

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

std::unexpected<DecodeError> source_failure(std::string text) {
  return std::unexpected(DecodeError{DecodeFailure::Source, std::move(text)});
}

std::unexpected<DecodeError> wav_failure(const std::error_code& error) {
  const bool disk_full = error == std::errc::no_space_on_device;
  return std::unexpected(
      DecodeError{disk_full ? DecodeFailure::DiskFull : DecodeFailure::WavWrite, io_error_text(error)});
}

// Takes every block the decoder has ready, mixes it down and resamples it, and writes the output.
std::expected<void, DecodeError> drain_decoder(DecodeRun& run) {
  ResampleState& state = run.resampler;
  while (run.decoder.receive(run.block)) {
    // A block that states no channels cannot be mixed down: it is skipped.
    state.input_total += mix_to_mono(run.block.planes, run.block.frames, state.input);
  }
  run.out.clear();
  resample_linear(state, run.out, false);
  auto wrote = write_pcm16(run.writer, run.out);
  if (!wrote) return wav_failure(wrote.error());
  run.written += *wrote;
  return {};
}

// Reads and decodes packets until the stream ends; canceled when the stop flag is seen first.
std::expected<DecodeStatus, DecodeError> decode_packets(AudioReader& reader, DecodeRun& run,
                                                        const std::atomic<bool>& stop) {
  Packet packet;
  for (;;) {
    if (stop.load()) return DecodeStatus::canceled;
    if (!reader.next_packet(packet)) break;
    if (packet.track_id() != run.track_id || !run.decoder.send(packet)) continue;
    ZCHECK(drain_decoder(run));
  }
  run.decoder.send_end();
  ZCHECK(drain_decoder(run));
  return DecodeStatus::completed;
}

}  // namespace

std::expected<DecodeOutcome, DecodeError> decode_to_wav(const std::filesystem::path& source,
                                                        const std::filesystem::path& wav,
                                                        const std::atomic<bool>& stop) {
  auto reader = open_audio(source);
  if (!reader) return source_failure(reader.error());
  const TrackParams* track = reader->default_track();
  if (!track) return source_failure("no audio track");
  if (!track->sample_rate) return source_failure("unknown sample rate");
  auto decoder = reader->make_decoder(*track);
  if (!decoder) return source_failure(decoder.error());
  auto writer = WavWriter::create(wav);
  if (!writer) return wav_failure(writer.error());

  DecodeRun run{track->track_id, *decoder, *writer, {}, {}, {}, 0};
  run.resampler.ratio = static_cast<double>(*track->sample_rate) / static_cast<double>(WAV_SAMPLE_RATE);
  ZTRY(status, decode_packets(*reader, run, stop));
  if (status == DecodeStatus::canceled) {
    // The canceled job's file is removed with the job's temporary files; a failed close changes nothing.
    (void)finish_wav(*writer);
    return DecodeOutcome{DecodeStatus::canceled, 0};
  }

  run.out.clear();
  resample_linear(run.resampler, run.out, true);
  auto flushed = write_pcm16(*writer, run.out);
  if (!flushed) return wav_failure(flushed.error());
  if (auto finished = finish_wav(*writer); !finished) return wav_failure(finished.error());
  const auto samples = static_cast<int64_t>(run.written + *flushed);
  return DecodeOutcome{DecodeStatus::completed, static_cast<uint64_t>(samples * 1000 / WAV_SAMPLE_RATE)};
}

}  // namespace zaltrin::audio
