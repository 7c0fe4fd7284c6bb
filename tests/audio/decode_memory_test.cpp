// Decoding streams: memory must not grow with the length of the recording.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "audio/decode.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace zaltrin::audio {
namespace {

// The peak resident memory of this process so far, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// In a child process (so the peak is its own): decodes the short file, notes the peak, decodes the long
// file, and answers how far the peak rose over the long decode, in KiB.
long peak_growth_kib(const std::filesystem::path& short_file, const std::filesystem::path& long_file,
                     const std::filesystem::path& wav) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    std::atomic<bool> stop{false};
    long growth = -1;
    if (decode_to_wav(short_file, wav, stop)) {
      const long before = peak_rss_kib();
      auto outcome = decode_to_wav(long_file, wav, stop);
      if (outcome && outcome->duration_ms >= 3600000) growth = peak_rss_kib() - before;
    }
    (void)!write(fds[1], &growth, sizeof growth);
    _exit(0);
  }
  close(fds[1]);
  long growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return growth;
}

TEST(DecodeMemory, SixtyMinutesDecodeInFlatMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's quarantine keeps freed memory resident";
#endif
  test::TempDir dir;
  // One minute of a tone, repeated by stream copy into sixty (cheap to make).
  ASSERT_TRUE(test::ffmpeg_make("sine=frequency=440:sample_rate=22050:duration=60",
                                {"-c:a", "libmp3lame", "-b:a", "32k"}, dir / "one.mp3"));
  ASSERT_TRUE(test::run_ffmpeg(
      {"-stream_loop", "59", "-i", (dir / "one.mp3").string(), "-c", "copy", (dir / "sixty.mp3").string()}));
  // Holding the whole recording would take far more: 60 min at 16 kHz is 230 MB as floats.
  const long growth = peak_growth_kib(dir / "one.mp3", dir / "sixty.mp3", dir / "out.wav");
  ASSERT_GE(growth, 0) << "the decode in the child failed";
  EXPECT_LT(growth, 8 * 1024) << "peak memory rose by " << growth << " KiB";
}

}  // namespace
}  // namespace zaltrin::audio
