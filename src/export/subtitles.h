#pragma once
// The subtitle exports: SRT and WebVTT files of a transcript's cues (export/subtitle_cues.h), UTF-8
// without a byte-order mark, lines ended by a line feed. A subtitle file holds no summary.
//
// SRT: each cue is its number (from 1), "HH:MM:SS,mmm --> HH:MM:SS,mmm", its lines and a blank line; the
// speaker's name and ": " begin the first cue after each change of speaker. WebVTT: "WEBVTT" and a blank
// line, then each cue's "HH:MM:SS.mmm --> HH:MM:SS.mmm", its lines and a blank line; every cue of a
// speaker is "<v Name>text", with "&", "<" and ">" written as "&amp;", "&lt;" and "&gt;" in the text and
// in the name. No cue text holds "-->": SRT shows it as "→". Hours take more digits past 99.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "export/labels.h"
#include "export/subtitle_cues.h"
#include "storage/segment.h"

namespace zaltrin::exports {

enum class SubtitleFormat { Srt, WebVtt };

// "HH:MM:SS" and the milliseconds after the decimal mark (',' for SRT, '.' for WebVTT).
std::string subtitle_clock(int64_t ms, char decimal_mark);

std::string srt_text(const std::vector<Cue>& cues);
std::string webvtt_text(const std::vector<Cue>& cues);

// Builds the cues with the speaker names of the labels' language and replaces the file with them; the
// operating system's error text on failure.
[[nodiscard]] std::expected<void, std::string> write_subtitles(const std::filesystem::path& path,
                                                               const std::vector<storage::Segment>& segments,
                                                               const ExportLabels& labels,
                                                               SubtitleFormat format);

}  // namespace zaltrin::exports
