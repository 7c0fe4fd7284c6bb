#include "export/subtitles.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "util/files.h"

namespace zaltrin::exports {
namespace {

constexpr std::string_view CUE_ARROW = "-->";
constexpr std::string_view ARROW_STANDIN = "→";

// The length of the run of text from `from` on that holds none of the bytes of Special, sixteen bytes at
// a time where the processor compares so (every x86-64 does) and the bytes up to `readable` (the end of
// the buffer the text lies in) allow, else eight at a time.
template <char... Special>
size_t plain_run(std::string_view text, size_t from, [[maybe_unused]] const char* readable) {
  size_t at = from;
#if defined(__SSE2__)
  const auto readable_size = static_cast<size_t>(readable - text.data());
  for (; at < text.size() && at + 16 <= readable_size; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i found = (_mm_cmpeq_epi8(bytes, _mm_set1_epi8(Special)) | ...);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(found));
    if (at + 16 > text.size()) mask &= (1U << (text.size() - at)) - 1;  // the bytes past the text
    if (mask != 0) return at + static_cast<size_t>(std::countr_zero(mask)) - from;
  }
  at = std::min(at, text.size());
#else
  constexpr uint64_t ONES = 0x0101010101010101ULL;
  const auto zero_bytes = [](uint64_t x) { return (x - ONES) & ~x; };  // high bits where a byte is zero
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t bytes = 0;
    std::memcpy(&bytes, text.data() + at, 8);
    if (((zero_bytes(bytes ^ (ONES * static_cast<unsigned char>(Special))) | ...) & (ONES << 7)) != 0) break;
  }
#endif
  while (at < text.size() && ((text[at] != Special) && ...)) ++at;
  return at - from;
}

// Writes text at out; the end of what it wrote.
char* put(char* out, std::string_view text) {
  return std::copy(text.begin(), text.end(), out);
}

// Writes the SRT cue text as every reader shows it literally. SRT has no escapes, and its readers take
// some text for markup: "<...>" for a tag (FFmpeg and mpv style, colour or cut it), "{...}" for an
// override block of the ASS they turn SRT into (hidden, or moving the cue), a backslash before N, n or h
// for a line break or a hard space; "-->" would end the cue's times. Where text would be taken so, its
// '<', '{' or backslash is written in its full-width form (the same character in compatibility terms),
// and "-->" as "→". A '<' with no '>' after it, or a '{' with no '}', stays as it is. Writes at most three
// times the bytes of the cue; `readable` is the end of the buffer the cue lies in.
// Whether a '>' that is not the end of a "-->" follows in rest.
bool tag_end_follows(std::string_view rest) {
  for (size_t at = rest.find('>'); at != std::string_view::npos; at = rest.find('>', at + 1)) {
    if (at < 2 || rest.substr(at - 2, 2) != "--") return true;
  }
  return false;
}

char* put_srt_text(char* out, std::string_view cue, const char* readable) {
  for (size_t i = 0; i < cue.size(); ++i) {
    const size_t plain = i + plain_run<'<', '{', '\\', '-'>(cue, i, readable);
    out = put(out, cue.substr(i, plain - i));
    if ((i = plain) == cue.size()) break;
    const char c = cue[i];
    const std::string_view rest = cue.substr(i + 1);
    if (c == '-' && cue.substr(i).starts_with(CUE_ARROW)) {
      out = put(out, ARROW_STANDIN);
      i += CUE_ARROW.size() - 1;
    } else if (c == '<' && tag_end_follows(rest)) {
      out = put(out, "＜");
    } else if (c == '{' && rest.find('}') != std::string_view::npos) {
      out = put(out, "｛");
    } else if (c == '\\' && !rest.empty() && (rest[0] == 'N' || rest[0] == 'n' || rest[0] == 'h')) {
      out = put(out, "＼");
    } else {
      *out++ = c;
    }
  }
  return out;
}

// WebVTT's escapes, which every reader of the cue text decodes; a backslash before N, n or h in its
// full-width form, as FFmpeg (and mpv through it) would break the line or put a hard space there. Writes
// at most five times the bytes of the line; `readable` is the end of the buffer the line lies in.
char* put_escaped(char* out, std::string_view line, const char* readable) {
  for (size_t i = 0; i < line.size(); ++i) {
    const size_t plain = i + plain_run<'&', '<', '>', '\\'>(line, i, readable);
    out = put(out, line.substr(i, plain - i));
    if ((i = plain) == line.size()) break;
    const char c = line[i];
    const bool hard_break =
        c == '\\' && i + 1 < line.size() && (line[i + 1] == 'N' || line[i + 1] == 'n' || line[i + 1] == 'h');
    if (c == '&') {
      out = put(out, "&amp;");
    } else if (c == '<') {
      out = put(out, "&lt;");
    } else if (c == '>') {
      out = put(out, "&gt;");
    } else {
      out = put(out, hard_break ? "＼" : "\\");
    }
  }
  return out;
}

// A voice's name, in its start tag: FFmpeg (and mpv through it) read the tag up to the first '>' once
// the escapes are decoded, so a name's '&' and '>' are written in their full-width forms ('<' is allowed
// there as it is). Writes at most three times the bytes of the name and four more.
char* put_voice(char* out, std::string_view name) {
  out = put(out, "<v ");
  for (const char c : name) {
    if (c == '&') {
      out = put(out, "＆");
    } else if (c == '>') {
      out = put(out, "＞");
    } else {
      *out++ = c;
    }
  }
  *out++ = '>';
  return out;
}

// Writes n, below 100, as two digits at out.
char* two_digits(char* out, uint32_t n) {
  static constexpr char DIGITS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  std::memcpy(out, DIGITS + 2 * n, 2);
  return out + 2;
}

// Writes 100 hours or more at out, apart so that the clocks of shorter recordings save the registers it
// takes.
[[gnu::noinline]] char* put_many_hours(char* out, uint64_t hours) {
  return std::to_chars(out, out + 20, hours).ptr;
}

// Writes subtitle clocks one after another. Cues come in time order, many to a minute, so the hours and
// minutes ("HH:MM:") are worked out once a minute and copied for the clocks within it.
class ClockWriter {
 public:
  explicit ClockWriter(char decimal_mark) : decimal_mark_(decimal_mark) {}

  // Writes the clock at out (at most 32 bytes); the end of what it wrote.
  char* put(char* out, int64_t ms) {
    const auto all = static_cast<uint64_t>(std::max<int64_t>(ms, 0));
    if (all - minute_ms_ >= 60'000) start_minute(all);
    std::memcpy(out, minute_.data(), minute_.size());  // whole, the bytes past it written over below
    out += minute_size_;
    const auto within_minute = static_cast<uint32_t>(all - minute_ms_);  // 32-bit arithmetic from here
    out = two_digits(out, within_minute / 1000);
    *out++ = decimal_mark_;
    const uint32_t millis = within_minute % 1000;
    *out++ = static_cast<char>('0' + millis / 100);
    return two_digits(out, millis % 100);
  }

 private:
  void start_minute(uint64_t all) {
    const uint64_t hours = all / 3'600'000;
    char* out = minute_.data();
    out = hours < 100 ? two_digits(out, static_cast<uint32_t>(hours)) : put_many_hours(out, hours);
    const auto minutes = static_cast<uint32_t>(all - hours * 3'600'000) / 60'000;
    *out++ = ':';
    out = two_digits(out, minutes);
    *out++ = ':';
    minute_size_ = static_cast<size_t>(out - minute_.data());
    minute_ms_ = hours * 3'600'000 + minutes * uint64_t{60'000};
  }

  const char decimal_mark_;
  std::array<char, 24> minute_{};  // "HH:MM:" of the minute, 20 digits of hours at most
  size_t minute_size_ = 0;
  uint64_t minute_ms_ = UINT64_MAX - 60'000;  // where it starts; no minute yet
};

// The cue's times and the line end (at most 70 bytes).
char* put_times(char* out, const CueSheet::Entry& cue, ClockWriter& clock) {
  out = clock.put(out, cue.start_ms);
  out = put(out, " --> ");
  out = clock.put(out, cue.end_ms);
  *out++ = '\n';
  return out;
}

// The numbers of SRT cues one after another, counted up in decimal digits: each step changes the last
// digit, and a carry now and then the ones before it, where writing each number anew takes a division a
// digit.
class CueNumber {
 public:
  CueNumber() { digits_.fill('0'); }

  // Writes the next number at out; the end of what it wrote.
  char* put_next(char* out) {
    size_t at = digits_.size() - 1;
    for (; digits_[at] == '9'; --at) digits_[at] = '0';
    ++digits_[at];
    first_ = std::min(first_, at);
    return std::copy(digits_.begin() + static_cast<std::ptrdiff_t>(first_), digits_.end(), out);
  }

 private:
  std::array<char, 24> digits_;  // more than any count of cues takes
  size_t first_ = digits_.size() - 1;
};

// Appends to text through a pointer: `write` is given room for `most` bytes and returns the end of what
// it wrote.
template <typename Write>
void append_at_most(std::string& text, size_t most, Write write) {
  const size_t size = text.size();
  // The size passed to the operation is not used: some libraries pass the grown capacity there.
  text.resize_and_overwrite(
      size + most, [&](char* data, size_t) { return static_cast<size_t>(write(data + size) - data); });
}

// Each voice's start tag, written once for all the cues that carry it.
std::vector<std::string> voice_tags(const CueSheet& sheet) {
  std::vector<std::string> tags;
  tags.reserve(sheet.voices.size());
  for (const std::string& name : sheet.voices) {
    std::string& tag = tags.emplace_back();
    append_at_most(tag, 3 * name.size() + 4, [&](char* out) { return put_voice(out, name); });
  }
  return tags;
}

constexpr size_t CUE_FRAME_BYTES = 96;  // a cue's number, times and line ends

// Room for the whole text, so that it is not copied as it grows: the cues' texts and, for each cue, its
// number, times and line ends.
size_t text_size(const CueSheet& sheet) {
  size_t size = 16 + sheet.texts.size() + sheet.cues.size() * CUE_FRAME_BYTES / 2;
  for (const auto& cue : sheet.cues) {
    for (const std::string* voice : {sheet.voice(cue.voice), sheet.voice(cue.reply_voice)})
      size += voice ? voice->size() + 8 : 0;
  }
  return size;
}

}  // namespace

std::string subtitle_clock(int64_t ms, char decimal_mark) {
  std::string text;
  ClockWriter clock(decimal_mark);
  append_at_most(text, 32, [&](char* out) { return clock.put(out, ms); });
  return text;
}

std::string srt_text(const CueSheet& cues) {
  const char* readable = cues.texts.data() + cues.texts.size();
  std::string text;
  text.reserve(text_size(cues));
  CueNumber number;
  ClockWriter clock(',');
  for (const CueSheet::Entry& cue : cues.cues) {
    const std::string_view cue_text = cues.text(cue);
    append_at_most(text, CUE_FRAME_BYTES + 3 * cue_text.size(), [&](char* out) {
      out = number.put_next(out);
      *out++ = '\n';
      out = put_times(out, cue, clock);
      out = put_srt_text(out, cue_text, readable);
      return put(out, "\n\n");
    });
  }
  return text;
}

std::string webvtt_text(const CueSheet& cues) {
  const char* readable = cues.texts.data() + cues.texts.size();
  std::string text;
  text.reserve(text_size(cues));
  text.append("WEBVTT\n\n");
  const std::vector<std::string> tags = voice_tags(cues);
  ClockWriter clock('.');
  for (const CueSheet::Entry& cue : cues.cues) {
    const std::string_view cue_text = cues.text(cue);
    const std::string* voices[] = {cue.voice == CueSheet::NO_VOICE ? nullptr : &tags[cue.voice],
                                   cue.reply_voice == CueSheet::NO_VOICE ? nullptr : &tags[cue.reply_voice]};
    const size_t voice_bytes =
        (voices[0] ? voices[0]->size() + 4 : 0) + (voices[1] ? voices[1]->size() + 4 : 0);
    append_at_most(text, CUE_FRAME_BYTES + voice_bytes + 5 * cue_text.size(), [&](char* out) {
      out = put_times(out, cue, clock);
      if (!cue.dialogue) {
        if (voices[0]) out = put(out, *voices[0]);
        out = put_escaped(out, cue_text, readable);
      } else {  // each line in its own speaker's voice
        const size_t line_end = cue_text.find('\n');
        const std::string_view lines[] = {cue_text.substr(0, line_end), cue_text.substr(line_end + 1)};
        for (size_t i = 0; i < 2; ++i) {
          if (i > 0) *out++ = '\n';
          if (voices[i]) out = put(out, *voices[i]);
          out = put_escaped(out, lines[i], readable);
          if (voices[i]) out = put(out, "</v>");
        }
      }
      return put(out, "\n\n");
    });
  }
  return text;
}

std::string srt_text(const std::vector<Cue>& cues) {
  return srt_text(cue_sheet(cues));
}

std::string webvtt_text(const std::vector<Cue>& cues) {
  return webvtt_text(cue_sheet(cues));
}

std::expected<void, std::string> write_subtitles(const std::filesystem::path& path,
                                                 const std::vector<storage::Segment>& segments,
                                                 const ExportLabels& labels, SubtitleFormat format) {
  if (format == SubtitleFormat::Srt)
    return util::write_whole_file(path, srt_text(build_cue_sheet(segments, labels, SpeakerName::InText)));
  return util::write_whole_file(path, webvtt_text(build_cue_sheet(segments, labels, SpeakerName::AsVoice)));
}

}  // namespace zaltrin::exports
