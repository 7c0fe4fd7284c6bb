// A stand-in for the external engine programs (whisper-cli, the sherpa-onnx programs, transcribe-cli,
// llama-cli). Installed under an engine's program name (tests/support/fake_engine.h links it there), it
//
//   1. appends one JSON line {"args": [...], "pid": N} to "<program>.calls.jsonl" beside itself
//      (<program> is the path it was started as, argv[0]; a bare name is looked up in PATH, as the
//      application found it), and
//   2. plays the scenario in "<program>.scenario.json" beside itself.
//
// Scenario format (one JSON object; every key optional):
//
//   {
//     "ignore_sigterm": false,      // SIGTERM is ignored from the start
//     "steps": [ ... ],             // played in order, see below
//     "exit_code": 0,               // the exit code at the end
//     "exit_signal": 0,             // when not 0, the program ends by this signal instead
//     "by_arg": {"vulkan": {...}}   // a run with an argument equal to a key plays that scenario
//   }                               //   instead (the first matching key in sorted order)
//
// or, for a program that answers each run differently:
//
//   {"runs": [scenario, scenario, ...]}
//                                  the n-th run (counted in the calls file) plays the n-th scenario;
//                                  runs past the end play the last one
//
// Steps (each an object with one key):
//
//   {"stdout": "text"}             one line: the text and "\n" on standard output
//   {"stderr": "text"}             the same on standard error
//   {"stdout_raw": "bytes"}        written as they are (no line feed added); also "stderr_raw"
//   {"sleep_ms": 250}              pauses
//   {"wait_for_file": "/tmp/x/go"} pauses until the file exists (the test says when the run goes on)
//   {"flood": {"stream": "stderr", "bytes": 1000000}}
//                                  that many bytes of 'x' lines (99 'x' and "\n" each)
//   {"write_file": {"path": "{after:-of}.json", "text": "..."}}
//                                  writes a file (created or replaced)
//   {"copy_file": {"from": "/tmp/x/fixture.json", "to": "{after:-of}.json"}}
//                                  copies a file the test prepared (for bytes JSON cannot carry)
//   {"grandchild": {"sleep_ms": 30000, "pid_file": "/tmp/x/pid", "keep_streams": true}}
//                                  starts a child that sleeps and then exits; it writes its pid to
//                                  pid_file when given and keeps our standard streams unless
//                                  keep_streams is false
//   {"close": "stderr"}            closes standard error ("stdout": standard output): its reader sees
//                                  the end while the program goes on; later writes there are lost
//   {"exit": 3}                    ends at once with that code
//   {"transcript": {"format": "whisper", "segments": [[0, 900, "Hello."], ...], "offset": "--offset-t",
//                   "sleep_ms": 20, "json": "{after:-of}.json", "language": "en"}}
//                                  prints the segments (ms) on standard output one line at a time, as
//                                  the engine of that format does ("whisper": "[00:00:00.000 --> ...]  text";
//                                  "sherpa": "0.000 -- 0.900: text"; "transcribe": each entry a word in
//                                  whisper's form, then at the end transcribe-cli's own output with those
//                                  words, "backend: CPU" first), pausing sleep_ms after each. Only
//                                  segments starting at or after the offset are printed: the value of the
//                                  argument named by "offset" (the next argument, or NAME=VALUE), in ms.
//                                  "json", when given, is the path of whisper's result file, written
//                                  at the end with the printed segments and "language". With
//                                  "whole_ms", the recording's length, a WAV after "-f" that is shorter is
//                                  taken for its end: what it lacks at the start counts as an offset, and
//                                  times are printed from the file's start. "print": false prints
//                                  nothing, pausing all the same (a recogniser silent until its file)
//
// Every text of a step may hold placeholders taken from the command line:
//   {after:NAME}   the argument after the first argument equal to NAME ("" when none)
//   {value:NAME}   VALUE of the first argument of the form NAME=VALUE ("" when none)
//   {last}         the last argument ("" when none)
//
// A missing or unreadable scenario ends the program with code 97 and a message on standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

std::vector<std::string> g_args;

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return;  // the reader is gone: nothing more to say
    }
    done += static_cast<size_t>(wrote);
  }
}

std::string after_arg(const std::string& name) {
  for (size_t i = 0; i + 1 < g_args.size(); ++i) {
    if (g_args[i] == name) return g_args[i + 1];
  }
  return "";
}

std::string value_arg(const std::string& name) {
  const std::string prefix = name + "=";
  for (const auto& arg : g_args) {
    if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
  }
  return "";
}

// Replaces the placeholders {after:X}, {value:X} and {last}.
std::string expand(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('{', pos);
    if (open == std::string::npos) break;
    const size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    const std::string inner = text.substr(open + 1, close - open - 1);
    std::string replacement;
    bool known = true;
    if (inner.rfind("after:", 0) == 0) {
      replacement = after_arg(inner.substr(6));
    } else if (inner.rfind("value:", 0) == 0) {
      replacement = value_arg(inner.substr(6));
    } else if (inner == "last") {
      replacement = g_args.empty() ? "" : g_args.back();
    } else {
      known = false;
    }
    out += text.substr(pos, open - pos);
    if (known) {
      out += replacement;
      pos = close + 1;
    } else {
      out += '{';  // not a placeholder (a JSON text, say): look again after the brace
      pos = open + 1;
    }
  }
  out += text.substr(pos);
  return out;
}

// argv[0] as a path: a name without a slash is the first executable of that name in PATH.
std::string program_path(const std::string& started_as) {
  if (started_as.find('/') != std::string::npos) return started_as;
  const char* search = std::getenv("PATH");
  std::istringstream dirs(search ? search : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + started_as;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return started_as;
}

void record_call(const std::string& program) {
  json record = {{"args", g_args}, {"pid", getpid()}};
  const std::string line = record.dump() + "\n";
  const int fd = open((program + ".calls.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, line);
  close(fd);
}

// The number of runs recorded so far, this one included.
size_t recorded_runs(const std::string& program) {
  std::ifstream file(program + ".calls.jsonl");
  size_t lines = 0;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty()) ++lines;
  }
  return lines;
}

// The scenario of this run: the whole file, or its entry in "runs".
json scenario_of_run(const json& file, const std::string& program) {
  if (!file.contains("runs")) return file;
  const json& runs = file["runs"];
  if (runs.empty()) return json::object();
  const size_t run = recorded_runs(program);
  return runs[std::min(run == 0 ? 0 : run - 1, runs.size() - 1)];
}

void start_grandchild(const json& what) {
  const int sleep_ms = what.value("sleep_ms", 30000);
  const std::string pid_file = expand(what.value("pid_file", std::string()));
  const bool keep_streams = what.value("keep_streams", true);
  const pid_t pid = fork();
  if (pid != 0) return;
  if (!keep_streams) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
  }
  if (!pid_file.empty()) {
    // Written beside and renamed, so a test that waits for the file never reads it half written.
    const std::string partial = pid_file + ".part";
    std::ofstream(partial) << getpid();
    std::rename(partial.c_str(), pid_file.c_str());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  _exit(0);
}

void flood(const json& what) {
  const int fd = what.value("stream", std::string("stdout")) == "stderr" ? 2 : 1;
  size_t remaining = what.value("bytes", 0);
  const std::string line = std::string(99, 'x') + "\n";
  while (remaining > 0) {
    const size_t take = std::min(remaining, line.size());
    write_all(fd, take == line.size() ? line : line.substr(line.size() - take));
    remaining -= take;
  }
}

// The stream's pipe is closed; the descriptor then names the null device, so no file opened later takes
// its number.
void close_stream(int fd) {
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null_fd, fd);
  close(null_fd);
}

std::string clock_text(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

std::string seconds_text(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

void print_transcript(const json& what) {
  const std::string format = what.value("format", std::string("whisper"));
  const std::string offset_name = what.value("offset", std::string());
  std::string offset_text = offset_name.empty() ? "" : after_arg(offset_name);
  if (offset_text.empty() && !offset_name.empty()) offset_text = value_arg(offset_name);
  int64_t offset = offset_text.empty() ? 0 : std::stoll(offset_text);
  int64_t cut = 0;
  if (const int64_t whole = what.value("whole_ms", int64_t{0}); whole > 0) {
    std::ifstream wav(after_arg("-f"), std::ios::binary | std::ios::ate);
    const int64_t bytes = wav ? static_cast<int64_t>(wav.tellg()) : 44;
    cut = whole - (bytes - 44) / 32;  // 16 kHz mono 16-bit: 32 bytes a millisecond
    offset = std::max(offset, cut);
  }
  const int pause = what.value("sleep_ms", 0);
  const bool print = what.value("print", true);
  json transcription = json::array();
  std::string words;  // transcribe-cli's section of the printed words
  for (const auto& segment : what.value("segments", json::array())) {
    if (segment.at(0).get<int64_t>() < offset) continue;
    const int64_t start = segment.at(0).get<int64_t>() - cut;
    const int64_t end = segment.at(1).get<int64_t>() - cut;
    const std::string text = segment.at(2).get<std::string>();
    if (print) {
      write_all(1, format == "sherpa"
                       ? seconds_text(start) + " -- " + seconds_text(end) + ": " + text + "\n"
                       : "[" + clock_text(start) + " --> " + clock_text(end) + "]   " + text + "\n");
    }
    transcription.push_back({{"offsets", {{"from", start}, {"to", end}}}, {"text", " " + text}});
    words += "[" + seconds_text(start) + " -> " + seconds_text(end) + "] " + text + "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  if (format == "transcribe")
    write_all(1, "backend: CPU\ntext: \nsegments:\nwords:\n" + words + "tokens:\nrealtime: 0.100\n");
  if (what.contains("json")) {
    json result = {{"transcription", transcription},
                   {"result", {{"language", what.value("language", "en")}}}};
    std::ofstream(expand(what["json"].get<std::string>()), std::ios::binary | std::ios::trunc)
        << result.dump();
  }
}

[[noreturn]] void end_with(int code, int signal_number) {
  if (signal_number != 0) {
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
  }
  _exit(code);
}

void play_step(const json& step) {
  if (step.contains("stdout")) write_all(1, expand(step["stdout"].get<std::string>()) + "\n");
  if (step.contains("stderr")) write_all(2, expand(step["stderr"].get<std::string>()) + "\n");
  if (step.contains("stdout_raw")) write_all(1, expand(step["stdout_raw"].get<std::string>()));
  if (step.contains("stderr_raw")) write_all(2, expand(step["stderr_raw"].get<std::string>()));
  if (step.contains("sleep_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
  }
  if (step.contains("wait_for_file")) {
    const std::string path = expand(step["wait_for_file"].get<std::string>());
    while (access(path.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (step.contains("flood")) flood(step["flood"]);
  if (step.contains("write_file")) {
    const auto& what = step["write_file"];
    std::ofstream file(expand(what["path"].get<std::string>()), std::ios::binary | std::ios::trunc);
    file << expand(what.value("text", std::string()));
  }
  if (step.contains("copy_file")) {
    const auto& what = step["copy_file"];
    std::ifstream from(expand(what["from"].get<std::string>()), std::ios::binary);
    std::ofstream to(expand(what["to"].get<std::string>()), std::ios::binary | std::ios::trunc);
    to << from.rdbuf();
  }
  if (step.contains("grandchild")) start_grandchild(step["grandchild"]);
  if (step.contains("close")) close_stream(step["close"].get<std::string>() == "stderr" ? 2 : 1);
  if (step.contains("transcript")) print_transcript(step["transcript"]);
  if (step.contains("exit")) end_with(step["exit"].get<int>(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string program = program_path(argv[0]);
  for (int i = 1; i < argc; ++i) g_args.emplace_back(argv[i]);
  record_call(program);

  json scenario;
  try {
    std::ifstream file(program + ".scenario.json");
    if (!file) {
      std::fprintf(stderr, "fake_engine: no scenario at %s.scenario.json\n", program.c_str());
      return 97;
    }
    scenario = scenario_of_run(json::parse(file), program);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake_engine: bad scenario: %s\n", error.what());
    return 97;
  }

  try {
    const json alternatives = scenario.value("by_arg", json::object());
    for (const auto& [arg, alternative] : alternatives.items()) {
      if (std::find(g_args.begin(), g_args.end(), arg) != g_args.end()) {
        scenario = alternative;
        break;
      }
    }
    if (scenario.value("ignore_sigterm", false)) ::signal(SIGTERM, SIG_IGN);
    for (const auto& step : scenario.value("steps", json::array())) play_step(step);
    end_with(scenario.value("exit_code", 0), scenario.value("exit_signal", 0));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake_engine: bad scenario step: %s\n", error.what());
    return 97;
  }
}
