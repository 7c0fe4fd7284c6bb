#pragma once
// Opening recordings: `open_audio` is the one way the system reads an audio file. It wraps FFmpeg's
// demuxers and decoders in a small interface: the tracks of a file and their parameters, packets one at
// a time, a decoder per track that turns packets into interleaved 32-bit float samples, coarse seeks.
//
// FFmpeg's own log messages go to the log target "ffmpeg"; only errors and worse are kept, and at most a
// few lines per open recording: a message that repeats the one before is counted, and past a handful of
// lines the rest are counted too; the counts are written, naming the recording's file, when the recording
// is closed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVPacket;

namespace zaltrin::audio {

struct TimeBase {
  uint32_t numer = 0;
  uint32_t denom = 0;
};

// What the container states about one track. `has_codec` is false for every track that is not audio
// in a codec FFmpeg knows (video, cover art, subtitles, data): such a track plays no part in decoding.
struct TrackParams {
  uint32_t track_id = 0;  // the track's index in the container
  bool has_codec = false;
  std::optional<uint32_t> sample_rate;
  std::optional<TimeBase> time_base;
  std::optional<uint64_t> frame_count;  // the track's length in time-base units
  int64_t start_ts = 0;                 // the timestamp of the track's start, in its time base
  std::optional<uint32_t> channels;
  std::optional<uint32_t> bits_per_sample;
};

// The length of a track in milliseconds when both its time base and its frame count are known; saturates
// at the 64-bit range.
[[nodiscard]] std::optional<int64_t> track_duration_ms(const TrackParams& track);

// One demuxed packet; reused from read to read.
class Packet {
 public:
  Packet();
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;
  ~Packet();

  uint32_t track_id() const;
  AVPacket* get() const { return packet_; }

 private:
  AVPacket* packet_;
};

// Decoded audio as 32-bit floats in the range -1 to 1, one plane per channel; reused from block to block.
// A decoder that gives planar floats is read in place, any other format is converted into `converted`:
// the planes stay valid until the decoder's next call.
struct DecodedBlock {
  std::vector<const float*> planes;  // one per channel, each `frames` long; none when the decoder stated
                                     // no channels or a sample format that cannot be read
  size_t frames = 0;                 // 0 when there are no planes
  std::vector<float> converted;
};

class AudioDecoder {
 public:
  AudioDecoder(AudioDecoder&& other) noexcept;
  AudioDecoder& operator=(AudioDecoder&&) = delete;
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;
  ~AudioDecoder();

  // Hands one packet to the decoder; false when the decoder refuses it (the packet is then dropped).
  bool send(const Packet& packet);
  // Tells the decoder the stream has ended, so it gives out the audio it still holds.
  void send_end();
  // The next decoded block; false when none is ready (or the packet failed to decode).
  bool receive(DecodedBlock& block);
  // Forgets everything buffered, after a seek.
  void reset();

 private:
  friend class AudioReader;
  struct Impl;
  explicit AudioDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// An open recording.
class AudioReader {
 public:
  AudioReader(AudioReader&& other) noexcept;
  AudioReader& operator=(AudioReader&&) = delete;
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;
  ~AudioReader();

  const std::vector<TrackParams>& tracks() const;
  // The default audio track: the first track, in the container's order, that has a codec.
  const TrackParams* default_track() const;
  // The next packet of any track; false at the end of the stream and on any read failure.
  bool next_packet(Packet& packet);
  // Moves near the time `ts` (in the track's time base, from the track's start) without decoding up to
  // it. Where FFmpeg cannot seek to the time (its FLAC reader fails within the last frames of a file),
  // one second earlier and then the start are tried. Answers the time sought, or none when every try failed.
  [[nodiscard]] std::optional<uint64_t> seek_coarse(const TrackParams& track, uint64_t ts);
  // A decoder for the track with default options; FFmpeg's error text when there is none.
  [[nodiscard]] std::expected<AudioDecoder, std::string> make_decoder(const TrackParams& track) const;

 private:
  friend std::expected<AudioReader, std::string> open_audio(const std::filesystem::path& path);
  struct Impl;
  explicit AudioReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens and probes a recording. A file that cannot be opened gives the operating system's text
// ("No such file or directory (os error 2)"); anything but a regular file (a named pipe, a device, a
// folder) gives "not a regular file" at once, without waiting on it; a format FFmpeg does not recognise
// gives its error text. The file name's extension is the format hint.
[[nodiscard]] std::expected<AudioReader, std::string> open_audio(const std::filesystem::path& path);

// What the import routine records of a recording: the default audio track's parameters, each absent
// when the track or the parameter is.
struct AudioInfo {
  std::optional<uint32_t> sample_rate;
  std::optional<uint32_t> channels;
  std::optional<uint32_t> bits_per_sample;
  std::optional<int64_t> duration_ms;
};

AudioInfo audio_info(const AudioReader& reader);

}  // namespace zaltrin::audio
