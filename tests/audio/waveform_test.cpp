/*
 * Checks compute_waveform, which turns a recording into 400 bytes of peak loudness from 0 to 255,
 * or into an empty vector when the file cannot be measured. The plain tests write or generate
 * recordings whose peaks are known beforehand and compare the bars. The WaveformStore tests go on
 * to the job database: backfill_waveforms takes job ids with their files, store_waveform writes
 * one row, and the column is read back with SQL.
 */
#include "audio/waveform.h"

#include <gtest/gtest.h>

#include "audio/audio_reader.h"
#include "audio/decode.h"
#include "support/audio_fixtures.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/temp_dir.h"

namespace zaltrin::audio {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

// A full-scale square wave: its peak is exactly 1.0 (the sample -32768).
std::vector<int16_t> square(size_t samples) {
  std::vector<int16_t> out(samples);
  // Eight samples low, then eight high. Three seconds at 16000 spread over 400 points are 120
  // samples a point, so each point sees a -32768; 32767 alone would come to 254.99 and be cut to
  // 254.
  for (size_t i = 0; i < samples; ++i) out[i] = (i / 8) % 2 ? 32767 : -32768;
  return out;
}

TEST(Waveform, MeasuresThePeakAtFourHundredPoints) {
  TempDir dir;
  test::write_wav_s16(dir / "loud.wav", 16000, 1, square(16000 * 3));
  test::write_wav_s16(dir / "silent.wav", 16000, 1, std::vector<int16_t>(16000 * 3, 0));
  test::write_wav_s16(dir / "half.wav", 44100, 2, std::vector<int16_t>(2 * 44100, 16384));
  test::write_wav_s16(dir / "short.wav", 16000, 1, square(100));  // fewer frames than points
  EXPECT_EQ(compute_waveform(dir / "loud.wav"), Bytes(400, 255));
  EXPECT_EQ(compute_waveform(dir / "silent.wav"), Bytes(400, 0));
  // The expected 127 shows that the fraction is cut off, not rounded up to 128.
  EXPECT_EQ(compute_waveform(dir / "half.wav"), Bytes(400, 127));  // 0.5 × 255 = 127.5
  EXPECT_EQ(compute_waveform(dir / "short.wav"), Bytes(400, 255));
}

TEST(Waveform, FollowsTheLoudnessAlongTheRecording) {
  TempDir dir;
  // First half silent, second half full scale: the bars step up in the middle.
  auto samples = std::vector<int16_t>(16000 * 4, 0);
  const auto loud = square(16000 * 4);
  std::copy(loud.begin() + 16000 * 2, loud.end(), samples.begin() + 16000 * 2);
  test::write_wav_s16(dir / "step.wav", 16000, 1, samples);
  const auto bars = compute_waveform(dir / "step.wav");
  ASSERT_EQ(bars.size(), 400u);
  // Four seconds spread over 400 points are 160 samples a point, so the step at sample 32000 falls
  // on point 200; points 150 and 250 lie well clear of it on either side.
  EXPECT_EQ(bars[0], 0);
  EXPECT_EQ(bars[150], 0);
  EXPECT_EQ(bars[250], 255);
  EXPECT_EQ(bars[399], 255);  // the last point measures less than a window and still gets its value
}

TEST(Waveform, CompressedFormatsGiveFourHundredPoints) {
  TempDir dir;
  for (const char* name :
       {"tone.mp3", "tone.ogg", "tone.m4a", "tone.opus", "tone.webm", "tone.flac", "tone.mkv", "tone.wav"}) {
    SCOPED_TRACE(name);
    // Without codec options FFmpeg picks the encoder from the file's extension, so the names alone
    // choose the formats.
    ASSERT_TRUE(test::ffmpeg_make("sine=frequency=440:sample_rate=44100:duration=3", {}, dir / name));
    const auto bars = compute_waveform(dir / name);
    ASSERT_EQ(bars.size(), 400u);
    // FFmpeg's sine has amplitude 1/8: 0.125 × 255 = 31.9.
    EXPECT_NEAR(bars[200], 31, 3);
  }
}

// A raw ADTS AAC stream states no length: FFmpeg's figure comes from the file size and the bit rate. No
// waveform then, and the import gets no duration.
TEST(Waveform, AStreamWhoseLengthIsOnlyAnEstimateGivesNothing) {
  TempDir dir;
  ASSERT_TRUE(test::ffmpeg_make("sine=frequency=440:sample_rate=44100:duration=3", {}, dir / "tone.aac"));
  EXPECT_TRUE(compute_waveform(dir / "tone.aac").empty());
  // The file opens all the same, so the empty waveform above comes from the missing duration and
  // not from an unreadable file.
  auto reader = open_audio(dir / "tone.aac");
  ASSERT_TRUE(reader.has_value());
  EXPECT_FALSE(audio_info(*reader).duration_ms.has_value());
}

TEST(Waveform, OnlyTheDefaultAudioTrackIsMeasured) {
  TempDir dir;
  // The first track is silence and the second a full-scale square wave, so measuring the second,
  // or a mix of both, would give bars above 0. The silence has no end of its own; -t 2 stops it.
  // The commas are escaped because a bare one separates filters in a lavfi graph.
  ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-f", "lavfi", "-i",
                                "aevalsrc=if(lt(mod(n\\,16)\\,8)\\,1\\,-1):s=16000:d=2", "-map", "0:a",
                                "-map", "1:a", "-c:a", "pcm_s16le", "-t", "2", (dir / "two.mkv").string()}));
  EXPECT_EQ(compute_waveform(dir / "two.mkv"), Bytes(400, 0));
}

TEST(Waveform, UnmeasurableFilesGiveNothing) {
  TempDir dir;
  test::write_file(dir / "text.wav", "not audio at all");
  EXPECT_TRUE(compute_waveform(dir / "text.wav").empty());
  EXPECT_TRUE(compute_waveform(dir / "missing.wav").empty());
  EXPECT_TRUE(compute_waveform(dir.path()).empty());
  // A sound file in every other way: it opens as a container, but holds a video stream and no
  // audio.
  ASSERT_TRUE(
      test::ffmpeg_make("testsrc=size=32x32:rate=5:duration=1", {"-c:v", "mjpeg"}, dir / "video.mkv"));
  EXPECT_TRUE(compute_waveform(dir / "video.mkv").empty());
}

TEST(Waveform, TheDecodedWavFileCanBeMeasured) {
  TempDir dir;
  test::write_wav_s16(dir / "in.wav", 44100, 2, square(2 * 44100 * 2));
  std::atomic<bool> stop{false};
  ASSERT_TRUE(decode_to_wav(dir / "in.wav", dir / "out.wav", stop));
  const auto bars = compute_waveform(dir / "out.wav");
  ASSERT_EQ(bars.size(), 400u);
  // The limit of 250 leaves room for small changes of the peak in decoding.
  EXPECT_GE(bars[100], 250);
}

class WaveformStore : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.run_setup();
    for (const char* id : {"a", "b", "c"}) test::insert_job(app_.state(), {.id = id});
  }

  // Gives nullopt for an SQL NULL and the bytes otherwise; a missing row or a failed step fails
  // the expectation. The lock ignores poisoning so that the column can still be read after a test
  // has poisoned it.
  std::optional<Bytes> stored(const std::string& id) {
    auto db = app_.state().db.lock_ignoring_poison();
    auto stmt = db->prepare("SELECT waveform FROM jobs WHERE id = ?1");
    stmt->bind(1, id);
    EXPECT_TRUE(stmt->step().value_or(false));
    if (stmt->is_null(0)) return std::nullopt;
    return stmt->get_blob(0);
  }

  test::FakeApp app_;
  TempDir dir_;
};

TEST_F(WaveformStore, BackfillStoresOnlyWaveformsThatAreNotEmpty) {
  test::write_wav_s16(dir_ / "a.wav", 16000, 1, square(16000));
  test::write_file(dir_ / "b.wav", "broken");
  test::write_wav_s16(dir_ / "c.wav", 16000, 1, std::vector<int16_t>(16000, 0));
  // The silent recording c gives 400 zero bytes, which is a measured waveform and is stored; the
  // broken b gives an empty one, and its column stays NULL.
  backfill_waveforms(app_, {{"a", dir_ / "a.wav"}, {"b", dir_ / "b.wav"}, {"c", dir_ / "c.wav"}});
  EXPECT_EQ(stored("a"), Bytes(400, 255));
  EXPECT_EQ(stored("b"), std::nullopt);
  EXPECT_EQ(stored("c"), Bytes(400, 0));
}

TEST_F(WaveformStore, BackfillSkipsTheStoreWhenTheLockIsPoisoned) {
  test::write_wav_s16(dir_ / "a.wav", 16000, 1, square(16000));
  // The recording can be measured, so a NULL afterwards comes from the poisoned lock alone.
  app_.state().db.poison_for_test();
  backfill_waveforms(app_, {{"a", dir_ / "a.wav"}});
  EXPECT_EQ(stored("a"), std::nullopt);
}

TEST_F(WaveformStore, StoreAnswersTheChangedRows) {
  auto db = app_.state().db.lock();
  EXPECT_EQ(store_waveform(**db, "a", Bytes(400, 7)), 1);
  // An unknown id is no error: it shows only as a count of 0.
  EXPECT_EQ(store_waveform(**db, "nobody", Bytes(400, 7)), 0);
}

}  // namespace
}  // namespace zaltrin::audio
