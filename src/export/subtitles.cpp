#include "export/subtitles.h"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

#include "util/files.h"

namespace zaltrin::exports {
namespace {

constexpr std::string_view CUE_ARROW = "-->";
constexpr std::string_view SRT_ARROW_STANDIN = "→";

void append_without_arrows(std::string& text, std::string_view line) {
  for (size_t at = line.find(CUE_ARROW); at != std::string_view::npos; at = line.find(CUE_ARROW)) {
    text.append(line.substr(0, at)).append(SRT_ARROW_STANDIN);
    line.remove_prefix(at + CUE_ARROW.size());
  }
  text.append(line);
}

void append_escaped(std::string& text, std::string_view line) {
  for (const char c : line) {
    if (c == '&') {
      text.append("&amp;");
    } else if (c == '<') {
      text.append("&lt;");
    } else if (c == '>') {
      text.append("&gt;");
    } else {
      text.push_back(c);
    }
  }
}

void append_two_digits(std::string& text, int64_t n) {
  text.push_back(static_cast<char>('0' + n / 10));
  text.push_back(static_cast<char>('0' + n % 10));
}

void append_clock(std::string& text, int64_t ms, char decimal_mark) {
  const int64_t hours = ms / 3'600'000;
  if (hours < 100) {
    append_two_digits(text, hours);
  } else {
    fmt::format_to(std::back_inserter(text), "{}", hours);
  }
  text.push_back(':');
  append_two_digits(text, ms / 60'000 % 60);
  text.push_back(':');
  append_two_digits(text, ms / 1000 % 60);
  text.push_back(decimal_mark);
  text.push_back(static_cast<char>('0' + ms % 1000 / 100));
  append_two_digits(text, ms % 100);
}

void append_times(std::string& text, const Cue& cue, char decimal_mark) {
  append_clock(text, cue.start_ms, decimal_mark);
  text.append(" --> ");
  append_clock(text, cue.end_ms, decimal_mark);
  text.push_back('\n');
}

// Room for the whole text, so that it is not copied as it grows: the cues' texts and, for each cue, its
// number, times and line ends.
size_t text_size(const std::vector<Cue>& cues) {
  constexpr size_t CUE_FRAME_BYTES = 48;
  size_t size = 16;
  for (const Cue& cue : cues) {
    size += CUE_FRAME_BYTES + (cue.voice ? cue.voice->size() + 4 : 0);
    size += cue.text.size() + 1;
  }
  return size;
}

}  // namespace

std::string subtitle_clock(int64_t ms, char decimal_mark) {
  std::string text;
  append_clock(text, ms, decimal_mark);
  return text;
}

std::string srt_text(const std::vector<Cue>& cues) {
  std::string text;
  text.reserve(text_size(cues));
  for (size_t i = 0; i < cues.size(); ++i) {
    fmt::format_to(std::back_inserter(text), "{}\n", i + 1);
    append_times(text, cues[i], ',');
    append_without_arrows(text, cues[i].text);
    text.append("\n\n");
  }
  return text;
}

std::string webvtt_text(const std::vector<Cue>& cues) {
  std::string text;
  text.reserve(text_size(cues));
  text.append("WEBVTT\n\n");
  for (const Cue& cue : cues) {
    append_times(text, cue, '.');
    if (cue.voice) {
      text.append("<v ");
      append_escaped(text, *cue.voice);
      text.push_back('>');
    }
    append_escaped(text, cue.text);
    text.append("\n\n");
  }
  return text;
}

std::expected<void, std::string> write_subtitles(const std::filesystem::path& path,
                                                 const std::vector<storage::Segment>& segments,
                                                 const ExportLabels& labels, SubtitleFormat format) {
  if (format == SubtitleFormat::Srt)
    return util::write_whole_file(path, srt_text(build_cues(segments, labels, SpeakerName::InText)));
  return util::write_whole_file(path, webvtt_text(build_cues(segments, labels, SpeakerName::AsVoice)));
}

}  // namespace zaltrin::exports
