// The subtitle files as real players read them: FFmpeg's SRT and WebVTT readers, and Chromium's own
// WebVTT parser behind a <track> (ui/tests/readers/webvtt-cues.mjs). Every transcript of the table is
// exported through write_exports; each reader must take each file without an error and find every cue at
// the times written, Chromium also with its text as shown and its speaker.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>
#include <sstream>

#include "export/subtitle_cues.h"
#include "export/write_exports.h"
#include "subtitle_fixtures.h"
#include "support/build_paths.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "util/json_reader.h"

namespace zaltrin::exports {
namespace {

using namespace exports::test;
namespace fs = std::filesystem;

struct Times {
  int64_t start_ms;
  int64_t end_ms;
  bool operator==(const Times&) const = default;
};

std::vector<Times> times_of(const std::vector<Cue>& cues) {
  std::vector<Times> times;
  for (const Cue& cue : cues) times.push_back({cue.start_ms, cue.end_ms});
  return times;
}

// "H:MM:SS,mmm" or "MM:SS.mmm" (FFmpeg leaves the hours out below one) in milliseconds.
int64_t clock_ms(std::string text) {
  for (char& c : text) c = c == ',' || c == '.' ? ':' : c;
  std::vector<int64_t> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(std::stoll(part));
  if (parts.size() == 3) parts.insert(parts.begin(), 0);
  return ((parts.at(0) * 60 + parts.at(1)) * 60 + parts.at(2)) * 1000 + parts.at(3);
}

// The cue times FFmpeg finds, read from its own SRT or WebVTT output of the file.
std::vector<Times> ffmpeg_times(const fs::path& file, const std::vector<std::string>& input_format,
                                const std::string& output_format) {
  std::vector<std::string> args = {"-nostdin", "-v", "error"};
  args.insert(args.end(), input_format.begin(), input_format.end());
  args.insert(args.end(), {"-i", file.string(), "-f", output_format, "-"});
  const auto run = zaltrin::test::run_program("ffmpeg", args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<Times> times;
  std::istringstream out(run.out);
  const std::regex time_line(R"(([0-9:.,]+) --> ([0-9:.,]+))");  // a text line may hold "-->" too
  std::smatch match;
  for (std::string line; std::getline(out, line);) {
    if (std::regex_match(line, match, time_line)) times.push_back({clock_ms(match[1]), clock_ms(match[2])});
  }
  return times;
}

// What Chromium made of each file, by the reader script's JSON.
util::Json chromium_cues(const std::vector<fs::path>& files) {
  const fs::path script =
      zaltrin::test::tests_source_dir().parent_path() / "ui" / "tests" / "readers" / "webvtt-cues.mjs";
  std::vector<std::string> args = {script.string()};
  for (const auto& file : files) args.push_back(file.string());
  const auto run = zaltrin::test::run_program("node", args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return util::Json::parse(run.out, nullptr, false);
}

TEST(SubtitleReaders, FfmpegAndChromiumReadEveryCueAsWritten) {
  zaltrin::test::TempDir dir;
  storage::Settings settings;
  settings.output_dir = dir.path().string();
  settings.filename_template = "{name}";
  auto cases = subtitle_cases();
  cases.push_back({"no speech", {}});

  std::vector<fs::path> vtt_files;
  std::vector<std::vector<Cue>> vtt_cues;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    storage::Job job;
    job.source_path = fmt::format("/rec/case {}.wav", i);
    const auto& segments = cases[i].segments;
    const std::optional<summarize::Summary> summary;
    const auto srt = write_exports({settings, job, segments, summary, "srt", "en"});
    const auto vtt = write_exports({settings, job, segments, summary, "vtt", "en"});
    ASSERT_TRUE(srt && vtt);
    const auto srt_cues = build_cues(segments, ENGLISH_LABELS, SpeakerName::InText);
    // FFmpeg cannot tell the format of an empty file by its contents; it is named.
    const auto srt_format =
        srt_cues.empty() ? std::vector<std::string>{"-f", "srt"} : std::vector<std::string>{};
    EXPECT_EQ(ffmpeg_times(*srt, srt_format, "srt"), times_of(srt_cues));
    vtt_cues.push_back(build_cues(segments, ENGLISH_LABELS, SpeakerName::AsVoice));
    EXPECT_EQ(ffmpeg_times(*vtt, {}, "webvtt"), times_of(vtt_cues.back()));
    vtt_files.push_back(*vtt);
  }

  const util::Json read = chromium_cues(vtt_files);
  ASSERT_TRUE(read.is_array() && read.size() == vtt_files.size()) << read.dump();
  for (size_t i = 0; i < vtt_files.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(read[i]["error"].is_null()) << read[i]["error"];
    const auto& cues = read[i]["cues"];
    ASSERT_EQ(cues.size(), vtt_cues[i].size());
    for (size_t c = 0; c < cues.size(); ++c) {
      const Cue& written = vtt_cues[i][c];
      SCOPED_TRACE(fmt::format("cue {}", c + 1));
      EXPECT_EQ(std::llround(cues[c]["start"].get<double>() * 1000), written.start_ms);
      EXPECT_EQ(std::llround(cues[c]["end"].get<double>() * 1000), written.end_ms);
      EXPECT_EQ(cues[c]["text"], written.text);
      EXPECT_EQ(cues[c]["voice"], written.voice ? util::Json(*written.voice) : util::Json(nullptr));
    }
  }
}

}  // namespace
}  // namespace zaltrin::exports
