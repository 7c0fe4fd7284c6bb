#include "support/fake_engine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace zaltrin::test {

std::filesystem::path fake_engine_binary() {
  return build_bin_dir() / "fake_engine";
}

void FakeEngine::set_scenario(const util::Json& scenario) const {
  auto path = program_;
  // Appended to the whole file name, not put in place of an extension: whisper-cli gets
  // whisper-cli.scenario.json beside it. Each installed name thus has its own scenario, though all
  // link to one binary.
  path += ".scenario.json";
  write_file(path, scenario.dump());
}

std::vector<util::Json> FakeEngine::records() const {
  auto path = program_;
  path += ".calls.jsonl";
  std::vector<util::Json> records;
  // A file that cannot be opened yields no lines, so the answer is then an empty list. The file is
  // read anew at each call, so later runs show up without any refresh.
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty()) records.push_back(util::Json::parse(line));
  }
  return records;
}

std::vector<std::vector<std::string>> FakeEngine::calls() const {
  std::vector<std::vector<std::string>> calls;
  for (const auto& record : records()) calls.push_back(record["args"].get<std::vector<std::string>>());
  return calls;
}

std::vector<int> FakeEngine::pids() const {
  std::vector<int> pids;
  // In the order of the records, as in calls(), so the same index in both lists means the same
  // run.
  for (const auto& record : records()) pids.push_back(record["pid"].get<int>());
  return pids;
}

FakeEngine install_fake_engine(const std::filesystem::path& dir, const std::string& name,
                               const util::Json& scenario) {
  std::filesystem::create_directories(dir);
  const auto program = dir / name;
  std::error_code ec;
  // A link cannot be created over an existing name, so an earlier one goes first; only the link is
  // removed, not the binary it points to. An error here isn't checked by itself: if the old entry
  // stays, the next call fails and sets ec.
  std::filesystem::remove(program, ec);
  std::filesystem::create_symlink(fake_engine_binary(), program, ec);
  EXPECT_FALSE(ec) << "cannot link " << program << ": " << ec.message();
  FakeEngine engine(program);
  engine.set_scenario(scenario);
  return engine;
}

namespace fake {

util::Json out(const std::string& line) {
  return {{"stdout", line}};
}
util::Json err(const std::string& line) {
  return {{"stderr", line}};
}
util::Json out_raw(const std::string& bytes) {
  return {{"stdout_raw", bytes}};
}
util::Json err_raw(const std::string& bytes) {
  return {{"stderr_raw", bytes}};
}
util::Json transcript(const std::string& format, const std::vector<PrintedSegment>& segments,
                      const std::string& offset_arg, int pause_ms, int64_t whole_ms) {
  util::Json printed = util::Json::array();
  // Each segment becomes an array of start, end and text: {0, 1500, "hi"} is sent as [0, 1500,
  // "hi"].
  for (const auto& segment : segments) printed.push_back({segment.start_ms, segment.end_ms, segment.text});
  util::Json what = {
      {"format", format}, {"segments", printed}, {"offset", offset_arg}, {"sleep_ms", pause_ms}};
  if (format == "whisper") what["json"] = "{after:-of}.json";
  // At the default of 0 the key is left out, and the scenario then says nothing of the recording's
  // length.
  if (whole_ms > 0) what["whole_ms"] = whole_ms;
  return {{"transcript", what}};
}
util::Json sleep_ms(int ms) {
  return {{"sleep_ms", ms}};
}
util::Json wait_for_file(const std::string& path) {
  return {{"wait_for_file", path}};
}
util::Json write_file(const std::string& path, const std::string& text) {
  return {{"write_file", {{"path", path}, {"text", text}}}};
}
util::Json copy_file(const std::string& from, const std::string& to) {
  return {{"copy_file", {{"from", from}, {"to", to}}}};
}
util::Json flood(const std::string& stream, size_t bytes) {
  return {{"flood", {{"stream", stream}, {"bytes", bytes}}}};
}
util::Json close_stream(const std::string& stream) {
  return {{"close", stream}};
}
util::Json grandchild(int sleep_ms, const std::string& pid_file) {
  return {{"grandchild", {{"sleep_ms", sleep_ms}, {"pid_file", pid_file}}}};
}
util::Json scenario(std::vector<util::Json> steps, int exit_code) {
  util::Json json = util::Json::object();
  json["steps"] = util::Json(std::move(steps));
  json["exit_code"] = exit_code;
  return json;
}

util::Json runs(std::vector<util::Json> scenarios) {
  return {{"runs", util::Json(std::move(scenarios))}};
}

}  // namespace fake
}  // namespace zaltrin::test
