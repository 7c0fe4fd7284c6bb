/*
 * Checks the path from a recording to a 16 kHz mono 16-bit WAV file, and the parts it rests on:
 * opening a source, writing the WAV and passing FFmpeg's messages to the log. A decoding test
 * makes its source in a temporary folder, decodes it through decode_ok or decode_error, then
 * compares the samples, header, duration or error text. Exact samples are expected only where the
 * input was written sample by sample; sources made by a lossy codec get tolerances. The logging
 * tests use process-wide state, so they start logging before the work and shut it down before
 * reading the log file.
 */
#include "audio/decode.h"

#include <gtest/gtest.h>
extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <fstream>
#include <thread>

#include "audio/audio_reader.h"
#include "audio/resample.h"
#include "audio/wav_writer.h"
#include "audio/waveform.h"
#include "support/audio_fixtures.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace zaltrin::audio {
namespace {

using test::canonical_header;
using test::read_wav;
using test::TempDir;

// Two seconds of a 440 Hz tone of amplitude 1/8 on both channels.
const std::string TONE_44K = "aevalsrc=0.125*sin(2*PI*440*t)|0.125*sin(2*PI*440*t):s=44100:d=2";

// Expects success but doesn't end the test on failure: the error text is reported and a default
// outcome returned, so the caller's own checks still run and may fail after it.
DecodeOutcome decode_ok(const std::filesystem::path& source, const std::filesystem::path& wav) {
  std::atomic<bool> stop{false};
  auto outcome = decode_to_wav(source, wav, stop);
  EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().text);
  return outcome.value_or(DecodeOutcome{});
}

// An unexpected success is reported here and gives an empty string, which then also fails the
// caller's comparison with a text.
std::string decode_error(const std::filesystem::path& source, const std::filesystem::path& wav) {
  std::atomic<bool> stop{false};
  auto outcome = decode_to_wav(source, wav, stop);
  EXPECT_FALSE(outcome);
  return outcome ? "" : outcome.error().text;
}

// Derives both sizes from the samples read back: 7000 samples need a header announcing 14000 data
// bytes and a file of 14044 bytes, so trailing bytes or a stale length in the header are caught.
void expect_canonical(const test::WavFile& wav) {
  EXPECT_EQ(wav.header, canonical_header(static_cast<uint32_t>(wav.samples.size() * 2)));
  EXPECT_EQ(wav.file_size, 44 + wav.samples.size() * 2);
}

TEST(DecodeToWav, EveryContainerBecomesSixteenKilohertzMono) {
  TempDir dir;
  struct Case {
    std::string file;
    std::vector<std::string> args;
  };
  // Empty arguments leave the choice of codec to ffmpeg, which goes by the file's extension.
  const Case cases[] = {
      {"tone.wav", {}},
      {"tone.flac", {}},
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {"tone.ogg", {"-c:a", "libvorbis"}},
      {"tone.opus", {"-c:a", "libopus"}},
      {"tone.m4a", {"-c:a", "aac", "-b:a", "128k"}},
      {"tone.webm", {"-c:a", "libopus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(test::ffmpeg_make(TONE_44K, c.args, dir / c.file));
    // The suffix is added to the whole name, so that tone.wav decodes into tone.wav.wav and
    // doesn't overwrite its own source.
    const auto outcome = decode_ok(dir / c.file, dir / (c.file + ".wav"));
    EXPECT_EQ(outcome.status, DecodeStatus::completed);
    const auto wav = read_wav(dir / (c.file + ".wav"));
    expect_canonical(wav);
    // Two seconds, give or take the codec's padding.
    EXPECT_NEAR(static_cast<double>(wav.samples.size()), 32000.0, 800.0);
    // The duration is that of the samples written, not what the container claims, so it must agree
    // exactly even when a codec pads: 32000 samples give 2000 ms, and 32007 would too.
    EXPECT_EQ(outcome.duration_ms, wav.samples.size() * 1000 / 16000);
    // Amplitude 1/8: about 4096 at the peaks.
    const auto peak = *std::max_element(wav.samples.begin(), wav.samples.end());
    EXPECT_NEAR(peak, 4096, 400);
  }
}

TEST(DecodeToWav, SixteenKilohertzMonoKeepsEverySample) {
  TempDir dir;
  // The values sit at the edges of the conversion: 100 / 32768 × 32767 is 99.997 and becomes 99, 1
  // becomes 0, and -32768 is exactly -1.0 and becomes -32767. Rounding instead of truncating would
  // give 100 and 1.
  const std::vector<int16_t> table{0, 1, 100, 32767, -32768, -1, -100};
  const std::vector<int16_t> expected{0, 0, 99, 32766, -32767, 0, -99};  // v / 32768 × 32767, truncated
  std::vector<int16_t> input, want;
  for (int i = 0; i < 1000; ++i) {
    input.insert(input.end(), table.begin(), table.end());
    want.insert(want.end(), expected.begin(), expected.end());
  }
  test::write_wav_s16(dir / "in.wav", 16000, 1, input);
  const auto outcome = decode_ok(dir / "in.wav", dir / "out.wav");
  EXPECT_EQ(outcome.duration_ms, 437u);  // 7000 samples / 16, truncated
  const auto wav = read_wav(dir / "out.wav");
  expect_canonical(wav);
  EXPECT_EQ(wav.samples, want);
}

TEST(DecodeToWav, StereoAt44100InterpolatesTheChannelMeans) {
  TempDir dir;
  // 44101 frames whose channel means are 0 except frame 3 (0.99997) and the last frame (0.25).
  std::vector<int16_t> frames;
  // The two channels cancel, so a decoder that took only one of them would give samples far from 0
  // instead of the mean.
  for (int i = 0; i < 44101; ++i) {
    frames.push_back(16384);
    frames.push_back(-16384);
  }
  // Samples are interleaved, so frame n occupies elements 2n and 2n + 1: 6 and 7 are frame 3, and
  // the last pair is frame 44100.
  frames[6] = frames[7] = 32767;
  frames[2 * 44100] = frames[2 * 44100 + 1] = 8192;
  test::write_wav_s16(dir / "in.wav", 44100, 2, frames);
  decode_ok(dir / "in.wav", dir / "out.wav");
  const auto wav = read_wav(dir / "out.wav");
  expect_canonical(wav);
  // 16000 × 2.75625 is exactly 44100, the index of the last frame, so k runs from 0 to 16000. One
  // frame fewer in the input would give 16000 samples.
  ASSERT_EQ(wav.samples.size(), 16001u);  // every k with k × 2.75625 < 44101
  EXPECT_EQ(wav.samples[0], 0);
  // Position 2.75625: 0.99997 × float(0.75625...) = 0x1.83302ep-1, × 32767 = 24779.29.
  EXPECT_EQ(wav.samples[1], 24779);
  // Position 5.5125 lies between frames 5 and 6, whose means are both 0; the spike at frame 3 must
  // not reach it.
  EXPECT_EQ(wav.samples[2], 0);
  // Position 44100 is the last frame, produced by the flush: 0.25 × 32767 = 8191.75.
  EXPECT_EQ(wav.samples[16000], 8191);
}

TEST(DecodeToWav, EightKilohertzGivesMidpointsAndHoldsTheLastSample) {
  TempDir dir;
  test::write_wav_s16(dir / "in.wav", 8000, 1, {0, 16384, -16384, 32767});
  decode_ok(dir / "in.wav", dir / "out.wav");
  // Outputs lie half an input sample apart. Between 0 and 0.5 the midpoint is 0.25, × 32767 =
  // 8191.75, truncated to 8191; 0.5 itself gives 16383. The last output, at position 3.5, has no
  // following sample to interpolate with, so it repeats the 32766 of position 3.
  EXPECT_EQ(read_wav(dir / "out.wav").samples,
            (std::vector<int16_t>{0, 8191, 16383, 0, -16383, 8191, 32766, 32766}));
}

TEST(DecodeToWav, EveryChannelCountsOnceWhateverLayoutTheDecoderGives) {
  TempDir dir;
  // Three channels at 16 kHz (no resampling), each its own ramp, over several of the decoders' frames;
  // and one channel of the same length.
  constexpr int FRAMES = 6000;
  std::vector<int16_t> three, one;
  std::vector<int16_t> three_mixed, one_mixed;
  for (int i = 0; i < FRAMES; ++i) {
    // Different ramps make a swapped, repeated or dropped channel change the mean. Over 6000
    // frames they stay within 16 bits: the first runs from -15000 to 14995, the second from 9000
    // to -8997.
    const int16_t frame[] = {static_cast<int16_t>(i * 5 - 15000), static_cast<int16_t>(9000 - i * 3), 4096};
    three.insert(three.end(), std::begin(frame), std::end(frame));
    // The expected mean is built in floats, adding channels in order and dividing once at the end,
    // because another order or a multiplication by 1/3 could round differently and the samples are
    // compared exactly. Negative zero is the start that leaves any first value unchanged, its sign
    // included. Frame 0 sums to -1904 / 32768; a third of that, × 32767, is -634.6 and is stored
    // as -634.
    float sum = -0.0f;
    for (int16_t v : frame) sum += v * (1.0f / 32768);
    three_mixed.push_back(sample_to_pcm16(sum / 3));
    one.push_back(frame[0]);
    one_mixed.push_back(sample_to_pcm16(frame[0] * (1.0f / 32768)));
  }
  test::write_wav_s16(dir / "three.wav", 16000, 3, three);
  test::write_wav_s16(dir / "one.wav", 16000, 1, one);
  // The decoders give packed 16-bit integers (WAV), planar floats (read in place) and planar 16-bit
  // integers (WavPack), and packed floats (float WAV; read in place when there is one channel).
  struct Case {
    std::string source;
    std::string file;
    std::vector<std::string> codec;
    // A reference to one of the vectors filled above, which therefore must outlive the table and
    // stay unchanged while the cases run.
    const std::vector<int16_t>& want;
  };
  const Case cases[] = {
      {"three.wav", "three.wav", {}, three_mixed},
      {"three.wav", "fltp.wv", {"-c:a", "wavpack", "-sample_fmt", "fltp"}, three_mixed},
      {"three.wav", "s16p.wv", {"-c:a", "wavpack", "-sample_fmt", "s16p"}, three_mixed},
      {"three.wav", "flt.wav", {"-c:a", "pcm_f32le"}, three_mixed},
      {"one.wav", "one-flt.wav", {"-c:a", "pcm_f32le"}, one_mixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A case whose file is its source uses the WAV written above as it is; the others are
    // converted from it without loss, so the same exact samples are expected.
    if (c.file != c.source) {
      std::vector<std::string> args{"-i", (dir / c.source).string()};
      args.insert(args.end(), c.codec.begin(), c.codec.end());
      args.push_back((dir / c.file).string());
      ASSERT_TRUE(test::run_ffmpeg(args));
    }
    decode_ok(dir / c.file, dir / "out.wav");
    EXPECT_EQ(read_wav(dir / "out.wav").samples, c.want);
  }
}

TEST(DecodeToWav, TheFirstAudioTrackIsUsedAndOtherPacketsIgnored) {
  TempDir dir;
  // Track 0 is video, track 1 silence, track 2 a tone: the silence is the default audio track.
  ASSERT_TRUE(test::run_ffmpeg({"-f",
                                "lavfi",
                                "-i",
                                "testsrc=size=32x32:rate=5:duration=1",
                                "-f",
                                "lavfi",
                                "-i",
                                "anullsrc=r=16000:cl=mono",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=sample_rate=16000:duration=1",
                                "-map",
                                "0:v",
                                "-map",
                                "1:a",
                                "-map",
                                "2:a",
                                "-c:v",
                                "mjpeg",
                                "-c:a",
                                "pcm_s16le",
                                "-t",
                                "1",
                                (dir / "mixed.mkv").string()}));
  const auto outcome = decode_ok(dir / "mixed.mkv", dir / "out.wav");
  // all_of below is true for an empty file as well, so this check on the duration is what shows
  // that a second of audio was decoded.
  EXPECT_NEAR(static_cast<double>(outcome.duration_ms), 1000.0, 50.0);
  const auto wav = read_wav(dir / "out.wav");
  EXPECT_TRUE(std::all_of(wav.samples.begin(), wav.samples.end(), [](int16_t s) { return s == 0; }));

  ASSERT_TRUE(
      test::ffmpeg_make("testsrc=size=32x32:rate=5:duration=1", {"-c:v", "mjpeg"}, dir / "video.mkv"));
  EXPECT_EQ(decode_error(dir / "video.mkv", dir / "out.wav"), "no audio track");
}

TEST(DecodeToWav, SourceFailuresAreTexts) {
  TempDir dir;
  EXPECT_EQ(decode_error(dir / "missing.mp3", dir / "out.wav"), "No such file or directory (os error 2)");
  test::write_file(dir / "notes.txt", "these are not the sounds you are looking for\n");
  EXPECT_EQ(decode_error(dir / "notes.txt", dir / "out.wav"), "Invalid data found when processing input");
  // With a hint the demuxer of that format reports its own failure.
  std::filesystem::copy_file(dir / "notes.txt", dir / "notes.mp3");
  EXPECT_EQ(decode_error(dir / "notes.mp3", dir / "out.wav"), "Invalid argument");
  // None of the failing sources may leave an output behind, which holds only if the WAV is created
  // after the source has been opened successfully.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

TEST(DecodeToWav, StopBeforeTheFirstPacketLeavesAnEmptyFinishedFile) {
  TempDir dir;
  ASSERT_TRUE(test::ffmpeg_make(TONE_44K, {}, dir / "tone.flac"));
  test::write_file(dir / "out.wav", std::string(1000, 'x'));  // replaced
  std::atomic<bool> stop{true};
  auto outcome = decode_to_wav(dir / "tone.flac", dir / "out.wav", stop);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, DecodeStatus::canceled);
  // Cancelling counts as an outcome, not an error, and the file is still finished: just a header
  // announcing no data, with nothing left of the 1000 bytes that were there.
  EXPECT_EQ(test::read_file(dir / "out.wav"), canonical_header(0));
}

TEST(DecodeToWav, WavWriteFailuresAreTexts) {
  TempDir dir;
  ASSERT_TRUE(test::ffmpeg_make(TONE_44K, {}, dir / "tone.wav"));
  // On Linux /dev/full opens normally and fails on writing with ENOSPC, so this reaches the write
  // errors, while the missing folder below fails at creation.
  EXPECT_EQ(decode_error(dir / "tone.wav", "/dev/full"), "disk_full");
  EXPECT_EQ(decode_error(dir / "tone.wav", dir / "no-folder" / "out.wav"),
            "No such file or directory (os error 2)");
}

TEST(DecodeToWav, ADamagedStretchIsSkipped) {
  TempDir dir;
  ASSERT_TRUE(
      test::ffmpeg_make("sine=sample_rate=44100:duration=4", {"-c:a", "libmp3lame"}, dir / "tone.mp3"));
  {
    // Opening for both reading and writing keeps the existing contents; writing alone would
    // truncate the file. The enclosing block closes the stream, so the noise is on file before the
    // decode starts.
    std::fstream file(dir / "tone.mp3", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(dir / "tone.mp3") / 2));
    // An MP3 frame header begins with an 0xFF byte, so no frame can start inside this noise and
    // the decoder has to find the next real one after it.
    const std::string noise(3000, '\x5A');
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  const auto outcome = decode_ok(dir / "tone.mp3", dir / "out.wav");
  EXPECT_EQ(outcome.status, DecodeStatus::completed);
  // The tone lasts 4000 ms: up to a second may be lost around the damage, and 100 ms is allowed
  // for the codec's padding.
  EXPECT_GT(outcome.duration_ms, 3000u);
  EXPECT_LE(outcome.duration_ms, 4100u);
}

// Garbles the side information after every frame header in the middle half of an MP3 file, so that its
// decoder complains about hundreds of frames.
void garble_frames(const std::filesystem::path& mp3) {
  std::string data = test::read_file(mp3);
  // The bound keeps i + 39, the furthest byte changed, inside the middle half; for a file too
  // short for that the loop does nothing.
  for (size_t i = data.size() / 4; i + 40 < data.size() * 3 / 4; ++i) {
    // A frame header starts with eleven set bits: a byte 0xFF, then one whose top three bits are
    // set.
    if (static_cast<unsigned char>(data[i]) != 0xFF ||
        (static_cast<unsigned char>(data[i + 1]) & 0xE0) != 0xE0)
      continue;
    // The four bytes of the header are left intact so that the frame is still recognised and
    // handed to the decoder, which then stumbles over its contents.
    for (size_t k = 4; k < 40; ++k) data[i + k] = static_cast<char>(data[i + k] ^ 0xA5);
    // Steps past the bytes just changed, as they might now look like a header themselves.
    i += 40;
  }
  std::ofstream(mp3, std::ios::binary | std::ios::trunc) << data;
}

// Several recordings are decoded at once (the worker, the import's waveforms): each summing-up line names
// its recording.
TEST(DecodeToWav, ADamagedRecordingWritesAFewLogLinesAndKeepsTheLogsEarlierLines) {
  TempDir dir;
  ASSERT_TRUE(
      test::ffmpeg_make("sine=sample_rate=44100:duration=30", {"-c:a", "libmp3lame"}, dir / "tone.mp3"));
  garble_frames(dir / "tone.mp3");
  const std::vector<std::filesystem::path> recordings = {dir / "first.mp3", dir / "second.mp3"};
  for (const auto& recording : recordings) std::filesystem::copy_file(dir / "tone.mp3", recording);
  util::init_logging(dir / "logs", false);
  util::logger("app").info("a line written before the recordings");
  {
    // Leaving the block destroys the jthreads, which joins them, so both decodes have ended before
    // logging is shut down.
    std::vector<std::jthread> decoders;
    for (const auto& recording : recordings)
      decoders.emplace_back([&, recording] { decode_ok(recording, recording.string() + ".wav"); });
  }
  util::shutdown_logging();

  const std::string log = test::read_file(dir / "logs" / util::LOG_FILE_NAME);
  EXPECT_NE(log.find("[app][INFO] a line written before the recordings\n"), std::string::npos) << log;
  std::vector<std::string> ffmpeg_lines;
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = log.substr(start, end - start);
    if (line.find("[ffmpeg][ERROR] ") != std::string::npos) ffmpeg_lines.push_back(line);
  }
  // Four of the decoder's own lines at most per recording, then what was counted.
  EXPECT_LE(ffmpeg_lines.size(), 12u) << log;
  for (const auto& recording : recordings) {
    // Matched at the end of the line, so the number of messages before it is left open; each
    // recording must have exactly one such line, even though the two decodes log at the same time.
    const std::string summary = "more messages about " + recording.string() + " were not logged";
    EXPECT_EQ(std::ranges::count_if(ffmpeg_lines, [&](const auto& line) { return line.ends_with(summary); }),
              1)
        << log;
  }
  for (const auto& line : ffmpeg_lines) {
    // Such a line needn't occur, but where it does it must name a path in this test's folder.
    if (line.find("] last message") == std::string::npos) continue;
    EXPECT_NE(line.find("last message about " + dir.path().string()), std::string::npos) << line;
  }
}

TEST(WavWriter, IoErrorTextNamesAFullDisk) {
  EXPECT_EQ(io_error_text(std::error_code(ENOSPC, std::system_category())), "disk_full");
  EXPECT_EQ(io_error_text(std::error_code(EACCES, std::system_category())),
            "Permission denied (os error 13)");
}

TEST(WavWriter, AWriterLeftUnfinishedDescribesWhatItWrote) {
  TempDir dir;
  {
    // The writer is never finished explicitly. Its destruction at the end of the block has to
    // write out what is buffered and put the right length into the header, so the file is read
    // only after that.
    auto writer = WavWriter::create(dir / "out.wav");
    ASSERT_TRUE(writer);
    const std::vector<float> samples(40000, 0.5f);  // more than one buffer
    EXPECT_EQ(write_pcm16(*writer, samples), 40000u);
  }
  const auto wav = read_wav(dir / "out.wav");
  expect_canonical(wav);
  EXPECT_EQ(wav.samples, std::vector<int16_t>(40000, 16383));
}

TEST(OpenAudio, ReportsTheDefaultTracksParameters) {
  TempDir dir;
  // Two channels of 33075 samples: 33075 / 22050 = 1.5 s. Counting samples instead of frames would
  // give 3000 ms.
  test::write_wav_s16(dir / "in.wav", 22050, 2, std::vector<int16_t>(2 * 33075, 0));  // 1.5 s
  auto reader = open_audio(dir / "in.wav");
  ASSERT_TRUE(reader) << reader.error();
  const auto info = audio_info(*reader);
  EXPECT_EQ(info.sample_rate, 22050u);
  EXPECT_EQ(info.channels, 2u);
  EXPECT_EQ(info.bits_per_sample, 16u);
  EXPECT_EQ(info.duration_ms, 1500);

  TrackParams track;
  track.time_base = TimeBase{1, 3};
  // Ten ticks of a third of a second are 3333.3 ms, truncated. A zero denominator gives no
  // duration instead of a division by zero, and a product too large for 64 bits is held at
  // INT64_MAX instead of wrapping.
  track.frame_count = 10;
  EXPECT_EQ(track_duration_ms(track), 3333);
  track.time_base = TimeBase{1, 0};
  EXPECT_EQ(track_duration_ms(track), std::nullopt);
  track.time_base = TimeBase{UINT32_MAX, 1};
  track.frame_count = UINT64_MAX;
  EXPECT_EQ(track_duration_ms(track), INT64_MAX);
}

TEST(OpenAudio, TheExtensionIsOnlyAHint) {
  TempDir dir;
  ASSERT_TRUE(test::ffmpeg_make(TONE_44K, {"-c:a", "libvorbis"}, dir / "tone.ogg"));
  std::filesystem::copy_file(dir / "tone.ogg", dir / "tone.mp3");
  // For std::filesystem a name that is only a dot and letters has no extension, so this file gives
  // no hint, while tone.mp3 gives a wrong one. All three must be recognised by their contents.
  std::filesystem::copy_file(dir / "tone.ogg", dir / ".ogg");
  std::filesystem::copy_file(dir / "tone.ogg", dir / "no-extension");
  for (const char* name : {"tone.mp3", ".ogg", "no-extension"}) {
    SCOPED_TRACE(name);
    auto reader = open_audio(dir / name);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_NE(reader->default_track(), nullptr);
    EXPECT_EQ(audio_info(*reader).sample_rate, 44100u);
  }
}

// A named pipe where a recording was, a link to one, a device, a folder: opening a pipe to read waits for
// a writer for ever, and the job's decode, the waveform command and the import's probe with it. Each is
// refused at once as "not a regular file", the decode as a failure of its source.
TEST(OpenAudio, WhatIsNotARegularFileIsRefusedWithoutWaitingOnIt) {
  TempDir dir;
  const auto pipe = dir / "pipe.wav";
  test::make_named_pipe(pipe);
  std::filesystem::create_symlink(pipe, dir / "pipe-link.mp3");
  std::filesystem::create_symlink("/dev/zero", dir / "zeros.wav");
  std::filesystem::create_directory(dir / "folder.flac");
  for (const char* name : {"pipe.wav", "pipe-link.mp3", "zeros.wav", "folder.flac"}) {
    SCOPED_TRACE(name);
    const auto source = dir / name;
    // An empty optional means the call was found waiting on the pipe; otherwise it holds the
    // call's result, here turned into text. The same pipe is watched for all four names, though
    // only two of them lead to it.
    auto opened = test::unless_waiting_on(pipe, [&] {
      auto reader = open_audio(source);
      return reader ? std::string("opened") : reader.error();
    });
    ASSERT_TRUE(opened.has_value()) << "open_audio waits on the pipe";
    EXPECT_EQ(*opened, "not a regular file");

    auto decoded = test::unless_waiting_on(pipe, [&] {
      std::atomic<bool> stop{false};
      return decode_to_wav(source, dir / "out.wav", stop);
    });
    ASSERT_TRUE(decoded.has_value()) << "decode_to_wav waits on the pipe";
    ASSERT_FALSE(decoded->has_value());
    // The kind matters besides the text, as it tells a bad source from a failure to write the
    // output.
    EXPECT_EQ(decoded->error().kind, DecodeFailure::Source);
    EXPECT_EQ(decoded->error().text, "not a regular file");

    auto waveform = test::unless_waiting_on(pipe, [&] { return compute_waveform(source); });
    ASSERT_TRUE(waveform.has_value()) << "compute_waveform waits on the pipe";
    // compute_waveform has no error to return here: a refused source shows as an empty waveform.
    EXPECT_TRUE(waveform->empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

TEST(OpenAudio, OnlyFfmpegErrorsReachTheLog) {
  TempDir dir;
  util::init_logging(dir.path(), false);
  // This must come before the av_log calls, since messages sent before the routing is in place
  // would go to FFmpeg's default output and not to this log. The open may fail; it sets up the
  // routing all the same.
  EXPECT_FALSE(open_audio(dir / "missing.wav"));  // the first open routes FFmpeg's log
  av_log(nullptr, AV_LOG_ERROR, "an error from ffmpeg\n");
  av_log(nullptr, AV_LOG_WARNING, "a warning from ffmpeg\n");
  av_log(nullptr, AV_LOG_INFO, "some news from ffmpeg\n");
  util::shutdown_logging();
  const auto log = test::read_file(dir / util::LOG_FILE_NAME);
  EXPECT_NE(log.find("[ffmpeg][ERROR] an error from ffmpeg\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("warning"), std::string::npos);
  EXPECT_EQ(log.find("news"), std::string::npos);
}

}  // namespace
}  // namespace zaltrin::audio
