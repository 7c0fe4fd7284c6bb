#include "audio/audio_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <mutex>
#include <string_view>

#include "platform/regular_file.h"
#include "util/log.h"
#include "util/unicode_text.h"

namespace zaltrin::audio {
namespace {

constexpr int READ_AHEAD_BYTES = 64 * 1024;
constexpr const char* LOG_TARGET = "ffmpeg";

std::string av_error_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// ---- FFmpeg's log -------------------------------------------------------------------------------

// What FFmpeg says about one recording. A damaged file makes a decoder repeat itself hundreds of times,
// which would push everything else out of the size-limited log file: a line that repeats the one before
// is counted instead of written, and once MAX_LINES lines are written the rest are only counted. What
// was counted is written when the recording is closed, so one recording costs at most MAX_LINES + 2 lines.
// Several recordings are decoded at once: the lines that sum up name the recording's file.
class RecordingLog {
 public:
  static constexpr unsigned MAX_LINES = 4;

  explicit RecordingLog(const std::filesystem::path& file) : file_(util::utf8_lossy(file.native())) {}
  RecordingLog(const RecordingLog&) = delete;
  RecordingLog& operator=(const RecordingLog&) = delete;
  ~RecordingLog() {
    write_repeats();
    if (held_back_ > 0) {
      util::logger(LOG_TARGET).error("{} more messages about {} were not logged", held_back_, file_);
    }
  }

  void write(std::string_view text) {
    if (text == last_) {
      ++repeats_;
      return;
    }
    write_repeats();
    last_ = text;
    write_line(text, 1);
  }

 private:
  void write_repeats() {
    if (repeats_ == 0) return;
    write_line(fmt::format("last message about {} repeated {} times", file_, repeats_), repeats_);
    repeats_ = 0;
  }

  // `stands_for`: how many of FFmpeg's messages the line sums up.
  void write_line(std::string_view line, uint64_t stands_for) {
    if (written_ == MAX_LINES) {
      held_back_ += stands_for;
      return;
    }
    ++written_;
    util::logger(LOG_TARGET).error("{}", line);
  }

  std::string file_;  // the recording's path as text
  std::string last_;
  uint64_t repeats_ = 0;
  unsigned written_ = 0;
  uint64_t held_back_ = 0;
};

// The recording whose FFmpeg calls run on this thread. FFmpeg logs from the thread that called it (the
// audio decoders it has run on the caller's thread), so each call into it names its recording here.
thread_local RecordingLog* current_recording = nullptr;

class RecordingScope {
 public:
  explicit RecordingScope(RecordingLog* log) : previous_(current_recording) { current_recording = log; }
  ~RecordingScope() { current_recording = previous_; }
  RecordingScope(const RecordingScope&) = delete;
  RecordingScope& operator=(const RecordingScope&) = delete;

 private:
  RecordingLog* previous_;
};

void log_from_ffmpeg(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int print_prefix = 1;
  av_log_format_line2(context, level, format, args, line, sizeof line, &print_prefix);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return;
  if (current_recording)
    current_recording->write(text);
  else
    util::logger(LOG_TARGET).error("{}", text);
}

void route_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(log_from_ffmpeg);
  });
}

// ---- the media stream over our own file descriptor ---------------------------------------------

int read_file(void* opaque, uint8_t* buffer, int size) {
  const int fd = static_cast<platform::UniqueFd*>(opaque)->get();
  ssize_t got;
  do got = read(fd, buffer, static_cast<size_t>(size));
  while (got < 0 && errno == EINTR);
  if (got == 0) return AVERROR_EOF;
  if (got < 0) return AVERROR(errno);
  return static_cast<int>(got);
}

int64_t seek_file(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<platform::UniqueFd*>(opaque)->get();
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return AVERROR(errno);
    return static_cast<int64_t>(info.st_size);
  }
  const off_t position = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
}

// A recording is one file: demuxers that would open further files or URLs named inside it (playlists,
// references in QuickTime files) are refused.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The text after the last dot of the file name, when the name has a dot that is not its first character.
std::optional<std::string> format_hint(const std::filesystem::path& path) {
  const std::string extension = path.filename().extension().string();
  if (extension.empty()) return std::nullopt;
  return extension.substr(1);
}

// ---- track parameters ---------------------------------------------------------------------------

std::optional<uint32_t> positive(int64_t value) {
  if (value <= 0 || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::optional<uint64_t> frame_count_of(const AVFormatContext* format, const AVStream* stream) {
  // A length worked out from the file size and the bit rate (a raw ADTS AAC stream) is a guess, not a
  // frame count.
  if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0) return stream->duration;
  // Some containers (Matroska, WebM) state only the length of the whole file.
  if (format->duration == AV_NOPTS_VALUE || format->duration < 0) return std::nullopt;
  if (stream->time_base.num <= 0 || stream->time_base.den <= 0) return std::nullopt;
  return av_rescale_q(format->duration, AV_TIME_BASE_Q, stream->time_base);
}

TrackParams track_params(const AVFormatContext* format, const AVStream* stream) {
  const AVCodecParameters* codec = stream->codecpar;
  TrackParams track;
  track.track_id = static_cast<uint32_t>(stream->index);
  track.has_codec = codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->codec_id != AV_CODEC_ID_NONE;
  track.sample_rate = positive(codec->sample_rate);
  if (stream->time_base.num > 0 && stream->time_base.den > 0) {
    track.time_base =
        TimeBase{static_cast<uint32_t>(stream->time_base.num), static_cast<uint32_t>(stream->time_base.den)};
  }
  track.frame_count = frame_count_of(format, stream);
  if (stream->start_time != AV_NOPTS_VALUE) track.start_ts = stream->start_time;
  track.channels = positive(codec->ch_layout.nb_channels);
  track.bits_per_sample = positive(codec->bits_per_raw_sample);
  if (!track.bits_per_sample) track.bits_per_sample = positive(codec->bits_per_coded_sample);
  return track;
}

int64_t saturating_i64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// ---- decoded frames to float planes ----------------------------------------------------------------

// One channel's `frames` samples, `step` apart in `in`, converted into `out`. The usual steps (one plane
// of a channel, or packed stereo) are constants, so the vectorizer takes their loops.
template <class T, class Convert>
void copy_channel(const T* in, size_t step, size_t frames, float* out, Convert convert) {
  if (step == 1) {
    for (size_t i = 0; i < frames; ++i) out[i] = convert(in[i]);
  } else if (step == 2) {
    for (size_t i = 0; i < frames; ++i) out[i] = convert(in[2 * i]);
  } else {
    for (size_t i = 0; i < frames; ++i) out[i] = convert(in[i * step]);
  }
}

template <class T, class Convert>
void copy_samples(const AVFrame* frame, bool planar, size_t channels, float* out, Convert convert) {
  const size_t frames = static_cast<size_t>(frame->nb_samples);
  // Planar: a buffer per channel; packed: the channels interleaved in the first.
  const size_t step = planar ? 1 : channels;
  for (size_t c = 0; c < channels; ++c, out += frames) {
    const T* in = planar ? reinterpret_cast<const T*>(frame->extended_data[c])
                         : reinterpret_cast<const T*>(frame->extended_data[0]) + c;
    copy_channel(in, step, frames, out, convert);
  }
}

// The usual scaling of each sample format onto -1..1, as FFmpeg's own converter does it; one plane of
// `frames` values per channel.
bool frame_to_floats(const AVFrame* frame, float* out, size_t channels) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format);
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      copy_samples<uint8_t>(frame, planar, channels, out,
                            [](uint8_t v) { return (v - 0x80) * (1.0f / 128); });
      return true;
    case AV_SAMPLE_FMT_S16:
      copy_samples<int16_t>(frame, planar, channels, out, [](int16_t v) { return v * (1.0f / 32768); });
      return true;
    case AV_SAMPLE_FMT_S32:
      copy_samples<int32_t>(frame, planar, channels, out,
                            [](int32_t v) { return v * (1.0f / 2147483648.0f); });
      return true;
    case AV_SAMPLE_FMT_S64:
      copy_samples<int64_t>(frame, planar, channels, out,
                            [](int64_t v) { return v * (1.0f / 9223372036854775808.0f); });
      return true;
    case AV_SAMPLE_FMT_FLT:
      copy_samples<float>(frame, planar, channels, out, [](float v) { return v; });
      return true;
    case AV_SAMPLE_FMT_DBL:
      copy_samples<double>(frame, planar, channels, out, [](double v) { return static_cast<float>(v); });
      return true;
    default:
      return false;
  }
}

// Points the block's planes at the frame's samples: planar floats (or the one channel of packed floats)
// in place, anything else converted into the block's own buffer.
bool frame_to_planes(const AVFrame* frame, size_t channels, DecodedBlock& block) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  if (format == AV_SAMPLE_FMT_FLTP || (format == AV_SAMPLE_FMT_FLT && channels == 1)) {
    for (size_t c = 0; c < channels; ++c)
      block.planes.push_back(reinterpret_cast<const float*>(frame->extended_data[c]));
    return true;
  }
  const size_t frames = static_cast<size_t>(frame->nb_samples);
  block.converted.resize(frames * channels);
  if (!frame_to_floats(frame, block.converted.data(), channels)) return false;
  for (size_t c = 0; c < channels; ++c) block.planes.push_back(block.converted.data() + c * frames);
  return true;
}

}  // namespace

std::optional<int64_t> track_duration_ms(const TrackParams& track) {
  if (!track.time_base || !track.frame_count || track.time_base->denom == 0) return std::nullopt;
  // Whole seconds and a fraction, as exact as the 96-bit product allows.
  const unsigned __int128 dividend =
      static_cast<unsigned __int128>(*track.frame_count) * track.time_base->numer;
  const uint64_t denom = track.time_base->denom;
  double seconds;
  if (dividend < (static_cast<unsigned __int128>(1) << 52)) {
    seconds = static_cast<double>(dividend) / static_cast<double>(denom);
  } else {
    const unsigned __int128 whole = dividend / denom;
    const uint64_t rest = static_cast<uint64_t>(dividend - whole * denom);
    seconds = static_cast<double>(whole) + static_cast<double>(rest) / static_cast<double>(denom);
  }
  return saturating_i64(seconds * 1000.0);
}

// ---- Packet ---------------------------------------------------------------------------------------

Packet::Packet() : packet_(av_packet_alloc()) {}
Packet::~Packet() {
  av_packet_free(&packet_);
}
uint32_t Packet::track_id() const {
  return static_cast<uint32_t>(packet_->stream_index);
}

// ---- AudioDecoder ----------------------------------------------------------------------------------

struct AudioDecoder::Impl {
  std::shared_ptr<RecordingLog> log;  // the reader's
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  ~Impl() {
    RecordingScope scope(log.get());
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }
};

AudioDecoder::AudioDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioDecoder::AudioDecoder(AudioDecoder&& other) noexcept = default;
AudioDecoder::~AudioDecoder() = default;

bool AudioDecoder::send(const Packet& packet) {
  RecordingScope scope(impl_->log.get());
  return avcodec_send_packet(impl_->codec, packet.get()) >= 0;
}

void AudioDecoder::send_end() {
  RecordingScope scope(impl_->log.get());
  avcodec_send_packet(impl_->codec, nullptr);
}

bool AudioDecoder::receive(DecodedBlock& block) {
  RecordingScope scope(impl_->log.get());
  block.planes.clear();
  block.frames = 0;
  // The frame keeps the previous block's samples until here: receiving lets go of them.
  AVFrame* frame = impl_->frame;
  if (avcodec_receive_frame(impl_->codec, frame) < 0) return false;
  const int channels = frame->ch_layout.nb_channels;
  if (channels <= 0) return true;
  if (!frame_to_planes(frame, static_cast<size_t>(channels), block)) {
    block.planes.clear();
    return true;
  }
  block.frames = static_cast<size_t>(frame->nb_samples);
  return true;
}

void AudioDecoder::reset() {
  RecordingScope scope(impl_->log.get());
  avcodec_flush_buffers(impl_->codec);
}

// ---- AudioReader -----------------------------------------------------------------------------------

struct AudioReader::Impl {
  std::shared_ptr<RecordingLog> log;  // kept by its decoders too
  platform::UniqueFd fd;              // closed after FFmpeg's contexts, which read it
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  std::vector<TrackParams> tracks;

  ~Impl() {
    RecordingScope scope(log.get());
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

AudioReader::AudioReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioReader::AudioReader(AudioReader&& other) noexcept = default;
AudioReader::~AudioReader() = default;

const std::vector<TrackParams>& AudioReader::tracks() const {
  return impl_->tracks;
}

const TrackParams* AudioReader::default_track() const {
  for (const auto& track : impl_->tracks) {
    if (track.has_codec) return &track;
  }
  return nullptr;
}

bool AudioReader::next_packet(Packet& packet) {
  RecordingScope scope(impl_->log.get());
  av_packet_unref(packet.get());
  return av_read_frame(impl_->format, packet.get()) >= 0;
}

std::optional<uint64_t> AudioReader::seek_coarse(const TrackParams& track, uint64_t ts) {
  if (track.track_id >= impl_->format->nb_streams) return std::nullopt;
  RecordingScope scope(impl_->log.get());
  const AVStream* stream = impl_->format->streams[track.track_id];
  const auto one_second = static_cast<uint64_t>(av_rescale_q(1, AVRational{1, 1}, stream->time_base));
  for (uint64_t attempt : {ts, ts > one_second ? ts - one_second : 0, uint64_t{0}}) {
    const __int128 target = static_cast<__int128>(track.start_ts) + attempt;
    if (target > INT64_MAX) continue;
    const int result = av_seek_frame(impl_->format, static_cast<int>(track.track_id),
                                     static_cast<int64_t>(target), AVSEEK_FLAG_BACKWARD);
    if (result >= 0) return attempt;
  }
  return std::nullopt;
}

std::expected<AudioDecoder, std::string> AudioReader::make_decoder(const TrackParams& track) const {
  if (track.track_id >= impl_->format->nb_streams)
    return std::unexpected(av_error_text(AVERROR_STREAM_NOT_FOUND));
  const AVStream* stream = impl_->format->streams[track.track_id];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return std::unexpected(av_error_text(AVERROR_DECODER_NOT_FOUND));
  RecordingScope scope(impl_->log.get());
  auto impl = std::make_unique<AudioDecoder::Impl>();
  impl->log = impl_->log;
  impl->codec = avcodec_alloc_context3(codec);
  impl->frame = av_frame_alloc();
  if (!impl->codec || !impl->frame) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
  int result = avcodec_parameters_to_context(impl->codec, stream->codecpar);
  if (result >= 0) {
    impl->codec->pkt_timebase = stream->time_base;
    result = avcodec_open2(impl->codec, codec, nullptr);
  }
  if (result < 0) return std::unexpected(av_error_text(result));
  return AudioDecoder(std::move(impl));
}

std::expected<AudioReader, std::string> open_audio(const std::filesystem::path& path) {
  route_ffmpeg_log();
  auto impl = std::make_unique<AudioReader::Impl>();
  impl->log = std::make_shared<RecordingLog>(path);
  RecordingScope scope(impl->log.get());
  // FFmpeg reads the descriptor that was opened and checked, through our own stream; it never opens the
  // path itself, so nothing put under the name afterwards (a named pipe, say) can be read instead.
  auto file = platform::open_regular_file(path);
  if (!file) return std::unexpected(std::move(file.error().text));
  impl->fd = std::move(file->fd);

  auto* buffer = static_cast<unsigned char*>(av_malloc(READ_AHEAD_BYTES));
  impl->io = buffer
                 ? avio_alloc_context(buffer, READ_AHEAD_BYTES, 0, &impl->fd, read_file, nullptr, seek_file)
                 : nullptr;
  if (!impl->io) av_free(buffer);
  impl->format = impl->io ? avformat_alloc_context() : nullptr;
  if (!impl->format) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
  impl->format->pb = impl->io;
  impl->format->io_open = refuse_nested_open;

  // FFmpeg takes the hint from the name it is given; the real path is never handed to it.
  const auto hint = format_hint(path);
  const std::string name = hint ? "input." + *hint : "input";
  int result = avformat_open_input(&impl->format, name.c_str(), nullptr, nullptr);
  if (result >= 0) result = avformat_find_stream_info(impl->format, nullptr);
  if (result < 0) return std::unexpected(av_error_text(result));

  for (unsigned i = 0; i < impl->format->nb_streams; ++i) {
    impl->tracks.push_back(track_params(impl->format, impl->format->streams[i]));
  }
  return AudioReader(std::move(impl));
}

AudioInfo audio_info(const AudioReader& reader) {
  const TrackParams* track = reader.default_track();
  if (!track) return {};
  return AudioInfo{track->sample_rate, track->channels, track->bits_per_sample, track_duration_ms(*track)};
}

}  // namespace zaltrin::audio
