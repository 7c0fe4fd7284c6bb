#pragma once
// The subtitle exports: SRT and WebVTT files of a transcript's cues (export/subtitle_cues.h), UTF-8
// without a byte-order mark, lines ended by a line feed. A subtitle file holds no summary.
//
// SRT: each cue is its number (from 1), "HH:MM:SS,mmm --> HH:MM:SS,mmm", its lines and a blank line; the
// speaker's name and ": " begin the first cue after each change of speaker and each line of a dialogue.
// Text that SRT's readers would take as markup is written so that they show it as it is (srt_text).
// WebVTT: "WEBVTT" and a blank line, then each cue's "HH:MM:SS.mmm --> HH:MM:SS.mmm", its lines and a
// blank line; every cue of a speaker is "<v Name>text", a dialogue cue's lines "<v Name>- text</v>" each,
// with "&", "<" and ">" written as "&amp;", "&lt;" and "&gt;" in the text; in a name, which FFmpeg reads
// up to the first '>' after decoding, '&' and '>' are written "＆" and "＞"; a backslash before N, n or
// h, a line break or a hard space to FFmpeg, is written "＼". No cue text holds "-->": SRT shows it as
// "→". Hours take more digits past 99.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "export/labels.h"
#include "export/subtitle_cues.h"
#include "storage/transcripts/segment.h"

namespace zaltrin::exports {

enum class SubtitleFormat { Srt, WebVtt };

// "HH:MM:SS" and the milliseconds after the decimal mark (',' for SRT, '.' for WebVTT).
std::string subtitle_clock(int64_t ms, char decimal_mark);

// SRT has no escapes: where its readers (FFmpeg, mpv, and the ASS renderers behind them) would take text
// for markup, a '<' before a '>' ("<font ...>"), a '{' before a '}' ("{\an8}", "{laughs}") and a
// backslash before N, n or h are written in their full-width forms "＜", "｛" and "＼".
std::string srt_text(const CueSheet& cues);
std::string webvtt_text(const CueSheet& cues);
std::string srt_text(const std::vector<Cue>& cues);
std::string webvtt_text(const std::vector<Cue>& cues);

// Builds the cues with the speaker names of the labels' language and replaces the file with them; the
// operating system's error text on failure.
[[nodiscard]] std::expected<void, std::string> write_subtitles(const std::filesystem::path& path,
                                                               const std::vector<storage::Segment>& segments,
                                                               const ExportLabels& labels,
                                                               SubtitleFormat format);

}  // namespace zaltrin::exports
