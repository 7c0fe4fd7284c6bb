// Decode-to-WAV speed against the ffmpeg program doing the same job (`ffmpeg -i in -ar 16000 -ac 1
// out.wav`), on a 60-minute MP3, a 60-minute M4A (AAC) and a 60-minute 44.1 kHz stereo WAV made in a
// temporary folder. Ours and ffmpeg run in turns, so a load on the machine falls on both alike. Prints, for
// each file, the best and the median wall time of each side and the ratios ours / ffmpeg (below 1 is
// faster; the goal for MP3 and M4A is below 0.6), and the same for the processor time, which a busy
// machine disturbs less. Run: make bench && build/bin/bench_decode
#include <fmt/core.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/decode.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using zaltrin::platform::SpawnOptions;

constexpr int ROUNDS = 7;
constexpr double GOAL = 0.6;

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

// Processor time (user and system) of this process, or of its waited-for children, in seconds.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timings {
  std::vector<double> wall;
  std::vector<double> cpu;
};

// One run of `body`, timed by the wall clock and by the processor time of `who`.
bool timed(Timings& timings, int who, const std::function<bool()>& body) {
  const double cpu_start = cpu_seconds(who);
  const auto start = std::chrono::steady_clock::now();
  if (!body()) return false;
  timings.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  timings.cpu.push_back(cpu_seconds(who) - cpu_start);
  return true;
}

double best(std::vector<double> values) {
  return *std::min_element(values.begin(), values.end());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void compare(const fs::path& dir, const std::string& name, bool goal) {
  const fs::path in = dir / name;
  Timings ours;
  Timings theirs;
  for (int round = 0; round < ROUNDS; ++round) {
    const bool ran = timed(ours, RUSAGE_SELF,
                           [&] {
                             std::atomic<bool> stop{false};
                             auto outcome = zaltrin::audio::decode_to_wav(in, dir / "ours.wav", stop);
                             if (!outcome) fmt::print("decode failed: {}\n", outcome.error().text);
                             return outcome.has_value();
                           }) &&
                     timed(theirs, RUSAGE_CHILDREN, [&] {
                       return ffmpeg({"-i", in.string(), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le",
                                      (dir / "ffmpeg.wav").string()});
                     });
    if (!ran) {
      fmt::print("{}: a run failed\n", name);
      return;
    }
  }
  const double ratio = best(ours.wall) / best(theirs.wall);
  fmt::print("{:<22} wall: ours best {:5.2f} s median {:5.2f} s, ffmpeg best {:5.2f} s median {:5.2f} s\n",
             name, best(ours.wall), median(ours.wall), best(theirs.wall), median(theirs.wall));
  fmt::print("{:<22} cpu:  ours median {:5.2f} s, ffmpeg median {:5.2f} s\n", "", median(ours.cpu),
             median(theirs.cpu));
  fmt::print("{:<22} ratio ours / ffmpeg: {:.2f} (best wall), {:.2f} (median wall), {:.2f} (median cpu){}\n",
             "", ratio, median(ours.wall) / median(theirs.wall), median(ours.cpu) / median(theirs.cpu),
             goal ? fmt::format(", goal below {:.1f}", GOAL) : "");
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "zaltrin-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  fmt::print("making 60-minute fixtures in {} ...\n", dir.string());
  const bool made = make_fixture(dir, "sixty.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}) &&
                    make_fixture(dir, "sixty.m4a", {"-c:a", "aac", "-b:a", "128k"}) &&
                    make_fixture(dir, "sixty-44k-stereo.wav", {"-c:a", "pcm_s16le"});
  if (made) {
    fmt::print("{} runs each, ours and ffmpeg in turns\n", ROUNDS);
    compare(dir, "sixty.mp3", true);
    compare(dir, "sixty.m4a", true);
    compare(dir, "sixty-44k-stereo.wav", false);
  } else {
    fmt::print("could not make the fixtures (ffmpeg)\n");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return made ? 0 : 1;
}
