#pragma once
// parse_segments: the one reader of a stored transcript (transcripts.segments_json). Strict: the
// top level is an array; each element is an object with "startMs", "endMs" (integers in the signed
// 64-bit range), "text" (a string) and optionally "speaker" (a string or null), other keys skipped,
// any of the four given twice refused; or an array of exactly those four values in that order.
// Errors carry the reader's message with line and column; callers only log them.
#include <string_view>
#include <vector>

#include "storage/transcripts/segment.h"
#include "util/json_reader.h"

namespace zaltrin::search {

[[nodiscard]] util::JsonResult<std::vector<storage::Segment>> parse_segments(std::string_view json);

}  // namespace zaltrin::search
