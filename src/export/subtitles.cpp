#include "export/subtitles.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>

#include "util/files.h"

namespace zaltrin::exports {
namespace {

constexpr std::string_view CUE_ARROW = "-->";
constexpr std::string_view ARROW_STANDIN = "→";

// Appends the SRT cue text as every reader shows it literally. SRT has no escapes, and its readers take
// some text for markup: "<...>" for a tag (FFmpeg and mpv style, colour or cut it), "{...}" for an
// override block of the ASS they turn SRT into (hidden, or moving the cue), a backslash before N, n or h
// for a line break or a hard space; "-->" would end the cue's times. Where text would be taken so, its
// '<', '{' or backslash is written in its full-width form (the same character in compatibility terms),
// and "-->" as "→". A '<' with no '>' after it, or a '{' with no '}', stays as it is.
// Whether a '>' that is not the end of a "-->" follows in rest.
bool tag_end_follows(std::string_view rest) {
  for (size_t at = rest.find('>'); at != std::string_view::npos; at = rest.find('>', at + 1)) {
    if (at < 2 || rest.substr(at - 2, 2) != "--") return true;
  }
  return false;
}

void append_srt_text(std::string& text, std::string_view cue) {
  for (size_t i = 0; i < cue.size(); ++i) {
    const auto special = [](char c) { return c == '<' || c == '{' || c == '\\' || c == '-'; };
    const auto plain = static_cast<size_t>(std::find_if(cue.begin() + i, cue.end(), special) - cue.begin());
    text.append(cue.substr(i, plain - i));
    if ((i = plain) == cue.size()) break;
    const char c = cue[i];
    const std::string_view rest = cue.substr(i + 1);
    if (c == '-' && cue.substr(i).starts_with(CUE_ARROW)) {
      text.append(ARROW_STANDIN);
      i += CUE_ARROW.size() - 1;
    } else if (c == '<' && tag_end_follows(rest)) {
      text.append("＜");
    } else if (c == '{' && rest.find('}') != std::string_view::npos) {
      text.append("｛");
    } else if (c == '\\' && !rest.empty() && (rest[0] == 'N' || rest[0] == 'n' || rest[0] == 'h')) {
      text.append("＼");
    } else {
      text.push_back(c);
    }
  }
}

// WebVTT's escapes, which every reader of the cue text decodes; a backslash before N, n or h in its
// full-width form, as FFmpeg (and mpv through it) would break the line or put a hard space there.
void append_escaped(std::string& text, std::string_view line) {
  const auto special = [](char c) { return c == '&' || c == '<' || c == '>' || c == '\\'; };
  for (auto plain = line.begin(); plain != line.end();) {
    const auto at = std::find_if(plain, line.end(), special);
    text.append(plain, at);
    if (at == line.end()) break;
    const char c = *at;
    const bool hard_break =
        c == '\\' && at + 1 != line.end() && (at[1] == 'N' || at[1] == 'n' || at[1] == 'h');
    if (c == '&') {
      text.append("&amp;");
    } else if (c == '<') {
      text.append("&lt;");
    } else if (c == '>') {
      text.append("&gt;");
    } else {
      text.append(hard_break ? "＼" : "\\");
    }
    plain = at + 1;
  }
}

// A voice's name, in its start tag: FFmpeg (and mpv through it) read the tag up to the first '>' once
// the escapes are decoded, so a name's '&' and '>' are written in their full-width forms ('<' is allowed
// there as it is).
void append_voice(std::string& text, std::string_view name) {
  text.append("<v ");
  for (const char c : name) {
    if (c == '&') {
      text.append("＆");
    } else if (c == '>') {
      text.append("＞");
    } else {
      text.push_back(c);
    }
  }
  text.push_back('>');
}

// Writes n's last two digits at out.
char* two_digits(char* out, int64_t n) {
  out[0] = static_cast<char>('0' + n / 10 % 10);
  out[1] = static_cast<char>('0' + n % 10);
  return out + 2;
}

void append_clock(std::string& text, int64_t ms, char decimal_mark) {
  const int64_t hours = ms / 3'600'000;
  char clock[32];
  char* end = hours < 100 ? two_digits(clock, hours) : std::to_chars(clock, clock + 20, hours).ptr;
  *end++ = ':';
  end = two_digits(end, ms / 60'000 % 60);
  *end++ = ':';
  end = two_digits(end, ms / 1000 % 60);
  *end++ = decimal_mark;
  *end++ = static_cast<char>('0' + ms % 1000 / 100);
  end = two_digits(end, ms % 100);
  text.append(clock, end);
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
    size += CUE_FRAME_BYTES + (cue.voice ? cue.voice->size() + 8 : 0) +
            (cue.reply_voice ? cue.reply_voice->size() + 8 : 0);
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
    char number[24];
    text.append(number, std::to_chars(number, number + sizeof number, i + 1).ptr).push_back('\n');
    append_times(text, cues[i], ',');
    append_srt_text(text, cues[i].text);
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
    if (!cue.dialogue) {
      if (cue.voice) append_voice(text, *cue.voice);
      append_escaped(text, cue.text);
    } else {  // each line in its own speaker's voice
      const size_t line_end = cue.text.find('\n');
      const std::string_view lines[] = {std::string_view(cue.text).substr(0, line_end),
                                        std::string_view(cue.text).substr(line_end + 1)};
      const std::optional<std::string>* voices[] = {&cue.voice, &cue.reply_voice};
      for (size_t i = 0; i < 2; ++i) {
        if (i > 0) text.push_back('\n');
        if (*voices[i]) append_voice(text, **voices[i]);
        append_escaped(text, lines[i]);
        if (*voices[i]) text.append("</v>");
      }
    }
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
