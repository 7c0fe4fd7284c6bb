/*
 * Cuts a one-second recording at several millisecond offsets with copy_wav_from and compares each
 * result byte for byte with a header for the kept size followed by the last bytes of the source.
 */
#include <gtest/gtest.h>

#include "audio/wav_writer.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace zaltrin::audio {
namespace {

TEST(WavTail, KeepsTheSamplesFromTheOffsetUnderTheSameHeaderWithItsSizes) {
  test::TempDir dir;
  std::vector<int16_t> samples(16000);  // one second, every sample its own place
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
  test::write_wav_s16(dir.path() / "whole.wav", 16000, 1, samples);
  const std::string whole = test::read_file(dir.path() / "whole.wav");
  ASSERT_EQ(whole.substr(0, WAV_HEADER_BYTES), test::canonical_header(32000));

  // At 16000 mono 16-bit samples a second a millisecond is 32 bytes: offset 250 drops 8000 of the
  // 32000 bytes, and 999 keeps 32. An offset at or past the end still succeeds and leaves a header
  // alone.
  const struct {
    int64_t offset_ms;
    uint32_t kept_bytes;
  } cases[] = {{0, 32000}, {250, 24000}, {999, 32}, {1000, 0}, {5000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset_ms);
    ASSERT_TRUE(copy_wav_from(dir.path() / "whole.wav", dir.path() / "tail.wav", c.offset_ms).has_value());
    EXPECT_EQ(test::read_file(dir.path() / "tail.wav"),
              test::canonical_header(c.kept_bytes) + whole.substr(whole.size() - c.kept_bytes));
  }
  EXPECT_FALSE(copy_wav_from(dir.path() / "missing.wav", dir.path() / "tail.wav", 0).has_value());
}

}  // namespace
}  // namespace zaltrin::audio
