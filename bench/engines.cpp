// A whole transcription job against the same whisper-cli command run bare: the job goes through
// zaltrin-headless (import, decode, the runner with its progress, transcript save and index), the bare run
// is whisper-cli with the runner's own arguments on the already decoded WAV. Prints seconds for both and
// the ratio job / bare (the target is at most 1.05).
//
// The model: the first of the catalogue's Whisper files found in ZALTRIN_MODELS_DIR. Without one the bench
// says so and stops: a stand-in model would time nothing real. The recording: whisper.cpp's samples/jfk.mp3,
// which scripts/engines puts into build/samples.
//   make bench     (or build/bin/bench_engines after cmake -DZALTRIN_BENCH=ON)
#include <fmt/core.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asr/whisper_runner.h"
#include "core/resources.h"
#include "models/catalog.h"
#include "platform/process.h"
#include "storage/db/database.h"
#include "storage/settings/settings_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run(const fs::path& program, const std::vector<std::string>& args) {
  auto child = zaltrin::platform::spawn_process({program, args});
  if (!child) return false;
  auto status = child->wait();
  return status && status->code == 0;
}

std::optional<fs::path> find_model() {
  const char* dir = std::getenv("ZALTRIN_MODELS_DIR");
  if (dir == nullptr) return std::nullopt;
  for (const auto& model : zaltrin::models::whisper_catalog()) {
    if (fs::is_regular_file(fs::path(dir) / model.file)) return fs::path(dir) / model.file;
  }
  return std::nullopt;
}

// Seconds of one bare whisper-cli run with the runner's arguments.
std::optional<double> bare_run(const fs::path& resources, const fs::path& model, const fs::path& wav,
                               const fs::path& dir) {
  zaltrin::asr::WhisperRequest request;
  request.program = resources / "whisper" / "whisper-cli";
  request.model = model;
  request.wav = wav;
  request.language = "en";
  request.output_base = dir / "bare";
  request.vad_model = resources / "sherpa-models" / "ggml-silero-v5.1.2.bin";
  request.threads = std::max(1u, std::thread::hardware_concurrency() / 2);
  const auto start = Clock::now();
  if (!run(request.program, zaltrin::asr::whisper_arguments(request))) return std::nullopt;
  return seconds_since(start);
}

// zaltrin-headless with its standard input and output as pipes.
struct Driver {
  pid_t pid = -1;
  FILE* in = nullptr;
  FILE* out = nullptr;

  void send(const nlohmann::json& line) {
    fmt::print(in, "{}\n", line.dump());
    std::fflush(in);
  }
  // The next line that satisfies `wanted`; none at the end of the output.
  template <class F>
  std::optional<nlohmann::json> until(F wanted) {
    char* buffer = nullptr;
    size_t size = 0;
    std::optional<nlohmann::json> found;
    while (getline(&buffer, &size, out) > 0) {
      auto line = nlohmann::json::parse(buffer, nullptr, false);
      if (!line.is_discarded() && wanted(line)) {
        found = std::move(line);
        break;
      }
    }
    std::free(buffer);
    return found;
  }
  void finish() {
    std::fclose(in);
    until([](const nlohmann::json&) { return false; });
    std::fclose(out);
    waitpid(pid, nullptr, 0);
  }
};

std::optional<Driver> start_driver(const fs::path& bin, const fs::path& resources, const fs::path& home) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    const std::string program = (bin / "zaltrin-headless").string();
    execl(program.c_str(), program.c_str(), "--resources", resources.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  Driver driver{pid, fdopen(to_child[1], "w"), fdopen(from_child[0], "r")};
  if (!driver.until([](const nlohmann::json& line) { return line.contains("ready"); })) return std::nullopt;
  return driver;
}

// Seconds from start_queue to the end of the job, through the headless driver, in a fresh data folder.
std::optional<double> job_run(const fs::path& bin, const fs::path& resources, const fs::path& model,
                              const fs::path& recording, const fs::path& home) {
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  fs::create_directories(data);
  auto target = zaltrin::models::whisper_model_path(data, model.filename().string());
  if (!target) return std::nullopt;
  fs::create_directories(target->parent_path());
  fs::create_symlink(model, *target);
  {
    auto db = zaltrin::storage::open_db(data / "zlt.db");
    if (!db) return std::nullopt;
    auto settings = zaltrin::storage::load_settings(*db, data);
    settings.engine = "whisper";
    settings.language = "en";
    settings.gpu = false;
    settings.diarization = false;
    if (!zaltrin::storage::save_settings(*db, settings)) return std::nullopt;
  }
  auto driver = start_driver(bin, resources, home);
  if (!driver) return std::nullopt;
  auto answer_to = [](int id) {
    return [id](const nlohmann::json& line) { return line.value("id", 0) == id; };
  };
  driver->send({{"id", 1}, {"cmd", "add_paths"}, {"args", {{"paths", {recording.string()}}}}});
  driver->until(answer_to(1));
  const auto start = Clock::now();
  driver->send({{"id", 2}, {"cmd", "start_queue"}});
  auto ended = driver->until([](const nlohmann::json& line) {
    if (line.value("event", "") != "job:updated") return false;
    const auto status = line["payload"].value("status", "");
    return status == "done" || status == "failed";
  });
  const double taken = seconds_since(start);
  driver->finish();
  if (!ended || (*ended)["payload"].value("status", "") != "done") return std::nullopt;
  return taken;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const fs::path resources = zaltrin::core::default_resource_dir();
  const fs::path build = resources.parent_path().parent_path();
  const fs::path sample = build / "samples" / "jfk.mp3";
  auto model = find_model();
  if (!model) {
    fmt::print(
        "bench_engines: no Whisper model of the catalogue in ZALTRIN_MODELS_DIR: nothing real to time\n");
    return 0;
  }
  char pattern[] = "/tmp/zaltrin-bench-engines-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const fs::path wav = dir / "jfk.wav";
  if (!run("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", sample.string(), "-ar", "16000", "-ac", "1",
                      "-c:a", "pcm_s16le", wav.string()})) {
    fmt::print("bench_engines: cannot decode {}\n", sample.string());
    return 1;
  }
  std::vector<double> bare, job;
  for (int round = 0; round < ROUNDS; ++round) {
    auto b = bare_run(resources, *model, wav, dir);
    auto j = job_run(build / "bin", resources, *model, sample, dir / fmt::format("home{}", round));
    if (!b || !j) {
      fmt::print("bench_engines: round {} failed (bare {}, job {})\n", round, b.has_value(), j.has_value());
      return 1;
    }
    bare.push_back(*b);
    job.push_back(*j);
  }
  const double b = median(bare), j = median(job);
  fmt::print(
      "whisper-cli bare   {:.2f} s\njob (headless)     {:.2f} s\nratio job / bare   {:.3f} (target <= "
      "1.05)\n",
      b, j, j / b);
  fs::remove_all(dir);
  return 0;
}
