// Decode-to-WAV speed against the ffmpeg program doing the same job, on a 60-minute MP3 and a 60-minute
// 44.1 kHz stereo WAV made in a temporary folder. Prints seconds and the ratio ours / ffmpeg (below 1 is
// faster). Run: cmake -DZALTRIN_BENCH=ON ... && build/bin/bench_decode
#include <fmt/core.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/decode.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using zaltrin::platform::SpawnOptions;

constexpr int ROUNDS = 3;

bool run(const std::vector<std::string>& argv) {
  auto child = zaltrin::platform::spawn_process(SpawnOptions{argv.front(), {argv.begin() + 1, argv.end()}});
  if (!child) return false;
  auto status = child->wait();
  return status && status->code == 0;
}

bool ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  return run(args);
}

// One minute of speech-like noise made by FFmpeg, repeated by stream copy into sixty minutes.
bool make_fixture(const fs::path& dir, const std::string& name, const std::vector<std::string>& codec) {
  const fs::path one = dir / ("one-" + name);
  std::vector<std::string> make{
      "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=60", "-ac", "2"};
  make.insert(make.end(), codec.begin(), codec.end());
  make.push_back(one.string());
  return ffmpeg(make) &&
         ffmpeg({"-stream_loop", "59", "-i", one.string(), "-c", "copy", (dir / name).string()});
}

template <class F>
double best_seconds(F&& body) {
  double best = 1e30;
  for (int i = 0; i < ROUNDS; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!body()) return -1;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void compare(const fs::path& dir, const std::string& name) {
  const fs::path in = dir / name;
  const double ours = best_seconds([&] {
    std::atomic<bool> stop{false};
    auto outcome = zaltrin::audio::decode_to_wav(in, dir / "ours.wav", stop);
    if (!outcome) fmt::print("decode failed: {}\n", outcome.error().text);
    return outcome.has_value();
  });
  const double theirs = best_seconds([&] {
    return ffmpeg(
        {"-i", in.string(), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", (dir / "ffmpeg.wav").string()});
  });
  fmt::print("{:<24} ours {:7.2f} s   ffmpeg {:7.2f} s   ratio {:.2f}\n", name, ours, theirs, ours / theirs);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "zaltrin-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  fmt::print("making 60-minute fixtures in {} ...\n", dir.string());
  const bool made = make_fixture(dir, "sixty.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}) &&
                    make_fixture(dir, "sixty-44k-stereo.wav", {"-c:a", "pcm_s16le"});
  if (made) {
    fmt::print("best of {} runs each\n", ROUNDS);
    compare(dir, "sixty.mp3");
    compare(dir, "sixty-44k-stereo.wav");
  } else {
    fmt::print("could not make the fixtures (ffmpeg)\n");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return made ? 0 : 1;
}
