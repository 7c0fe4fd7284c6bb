// The subtitle files as real players read them: FFmpeg's SRT and WebVTT readers (also as the ASS that
// FFmpeg and mpv turn subtitles into, to be drawn by libass), and Chromium's own WebVTT parser behind a
// <track> (ui/tests/readers/webvtt-cues.mjs). Every transcript of the table is exported through
// write_exports; each reader must take each file without an error and find every cue at the times
// written, showing the text written as text: nothing moved, styled or cut as markup; Chromium also with
// each line's speaker.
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

struct ReadCue {
  Times times;
  std::string text;
  bool operator==(const ReadCue&) const = default;
};

void PrintTo(const ReadCue& cue, std::ostream* out) {
  *out << fmt::format("[{}, {}] {:?}", cue.times.start_ms, cue.times.end_ms, cue.text);
}

// FFmpeg ends its lines with CR LF.
std::string without_cr(std::string line) {
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// The cues FFmpeg finds, read from its own SRT output of the file.
std::vector<ReadCue> ffmpeg_srt_cues(const fs::path& file) {
  const auto run = zaltrin::test::run_program(
      "ffmpeg", {"-nostdin", "-v", "error", "-i", file.string(), "-f", "srt", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<ReadCue> cues;
  std::istringstream out(run.out);
  const std::regex time_line(R"(([0-9:.,]+) --> ([0-9:.,]+))");  // a text line may hold "-->" too
  std::smatch match;
  bool in_text = false;
  for (std::string line; std::getline(out, line);) {
    line = without_cr(line);
    if (!in_text && std::regex_match(line, match, time_line)) {
      cues.push_back({{clock_ms(match[1]), clock_ms(match[2])}, ""});
      in_text = true;
    } else if (in_text && line.empty()) {
      in_text = false;
    } else if (in_text) {
      cues.back().text += (cues.back().text.empty() ? "" : "\n") + line;
    }
  }
  return cues;
}

// The text of an ASS event as libass draws it: override blocks hidden, \N a line break, \h a hard space,
// \{ and \} braces, FFmpeg's word joiner after a backslash nothing.
std::string ass_drawn(std::string_view text) {
  std::string drawn;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      i = text.find('}', i);
      if (i == std::string_view::npos) break;
    } else if (text[i] == '\\' && i + 1 < text.size() &&
               std::string_view("Nnh{}").find(text[i + 1]) != std::string_view::npos) {
      const char c = text[++i];
      drawn += c == 'N' ? "\n" : c == 'n' ? " " : c == 'h' ? "\u00a0" : std::string(1, c);
    } else if (text.substr(i).starts_with("\u2060")) {
      i += std::string_view("\u2060").size() - 1;
    } else {
      drawn.push_back(text[i]);
    }
  }
  return drawn;
}

// The texts of the cues as FFmpeg's ASS output of the file draws them.
std::vector<std::string> ffmpeg_ass_texts(const fs::path& file) {
  const auto run = zaltrin::test::run_program(
      "ffmpeg", {"-nostdin", "-v", "error", "-i", file.string(), "-f", "ass", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> texts;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) {
    line = without_cr(line);
    if (!line.starts_with("Dialogue: ")) continue;
    size_t at = 0;
    for (int comma = 0; comma < 9; ++comma) at = line.find(',', at) + 1;
    texts.push_back(ass_drawn(std::string_view(line).substr(at)));
  }
  return texts;
}

// The text lines of each cue of an SRT file as written.
std::vector<std::string> srt_file_texts(const fs::path& file) {
  std::vector<std::string> texts;
  std::istringstream in(zaltrin::test::read_file(file));
  std::string line;
  while (std::getline(in, line)) {       // the number
    if (!std::getline(in, line)) break;  // the times
    std::string text;
    while (std::getline(in, line) && !line.empty()) text += (text.empty() ? "" : "\n") + line;
    texts.push_back(text);
  }
  return texts;
}

// A WebVTT cue's text as its readers show it: a backslash before N, n or h is written full-width, as
// FFmpeg would otherwise break the line there.
std::string vtt_shown(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\\([Nnh]))"), "＼$1");
}

// A voice's name as written: '&' and '>' in their full-width forms, which FFmpeg does not take for the
// end of the tag.
std::string voice_shown(std::string name) {
  name = std::regex_replace(name, std::regex("&"), "＆");
  return std::regex_replace(name, std::regex(">"), "＞");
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
    const auto written = srt_file_texts(*srt);
    ASSERT_EQ(written.size(), srt_cues.size());
    std::vector<ReadCue> expected;
    for (size_t c = 0; c < srt_cues.size(); ++c) expected.push_back({times_of(srt_cues)[c], written[c]});
    EXPECT_EQ(ffmpeg_srt_cues(*srt), expected);
    EXPECT_EQ(ffmpeg_ass_texts(*srt), written);

    vtt_cues.push_back(build_cues(segments, ENGLISH_LABELS, SpeakerName::AsVoice));
    std::vector<Times> vtt_times;
    for (const auto& cue : ffmpeg_srt_cues(*vtt)) vtt_times.push_back(cue.times);
    EXPECT_EQ(vtt_times, times_of(vtt_cues.back()));  // FFmpeg's SRT output escapes braces its own way
    std::vector<std::string> shown;
    for (const Cue& cue : vtt_cues.back()) shown.push_back(vtt_shown(cue.text));
    EXPECT_EQ(ffmpeg_ass_texts(*vtt), shown);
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
      EXPECT_EQ(cues[c]["text"], vtt_shown(written.text));
      util::Json voices = util::Json::array();
      for (const auto* voice : {&written.voice, &written.reply_voice}) {
        if (*voice) voices.push_back(voice_shown(**voice));
      }
      EXPECT_EQ(cues[c]["voices"], voices);
    }
  }
}

// Debian's python3-srt and python3-webvtt: each file read without an error, every cue at the times
// written, an SRT cue's text as written and a WebVTT cue's as shown. Skipped where Debian's Python lacks
// them.
TEST(SubtitleReaders, PythonsSrtAndWebVttReadEveryCueAsWritten) {
  zaltrin::test::TempDir dir;
  storage::Settings settings;
  settings.output_dir = dir.path().string();
  settings.filename_template = "{name}";
  auto cases = subtitle_cases();
  cases.push_back({"no speech", {}});
  std::vector<std::string> args = {
      (zaltrin::test::tests_source_dir() / "export" / "python_subtitle_readers.py").string()};
  std::vector<std::vector<ReadCue>> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    storage::Job job;
    job.source_path = fmt::format("/rec/case {}.wav", i);
    const std::optional<summarize::Summary> summary;
    for (const auto& [format, how] :
         {std::pair("srt", SpeakerName::InText), std::pair("vtt", SpeakerName::AsVoice)}) {
      const auto file = write_exports({settings, job, cases[i].segments, summary, format, "en"});
      ASSERT_TRUE(file) << file.error();
      args.push_back(*file);
      const auto cues = build_cues(cases[i].segments, ENGLISH_LABELS, how);
      const auto srt_texts = how == SpeakerName::InText ? srt_file_texts(*file) : std::vector<std::string>();
      expected.emplace_back();
      for (size_t c = 0; c < cues.size(); ++c) {
        expected.back().push_back({{cues[c].start_ms, cues[c].end_ms},
                                   how == SpeakerName::InText ? srt_texts.at(c) : vtt_shown(cues[c].text)});
      }
    }
  }
  const auto run = zaltrin::test::run_program("/usr/bin/python3", args);
  if (run.exit_code == 3) GTEST_SKIP() << "Debian's python3-srt or python3-webvtt is missing: " << run.err;
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const util::Json read = util::Json::parse(run.out, nullptr, false);
  ASSERT_TRUE(read.is_array() && read.size() == expected.size()) << run.out;
  for (size_t f = 0; f < expected.size(); ++f) {
    SCOPED_TRACE(fmt::format("{} as {}", cases[f / 2].name, f % 2 == 0 ? "SRT" : "WebVTT"));
    EXPECT_TRUE(read[f]["error"].is_null()) << read[f]["error"];
    std::vector<ReadCue> cues;
    for (const auto& cue : read[f]["cues"])
      cues.push_back(
          {{cue["start"].get<int64_t>(), cue["end"].get<int64_t>()}, cue["text"].get<std::string>()});
    EXPECT_EQ(cues, expected[f]);
  }
}

}  // namespace
}  // namespace zaltrin::exports
