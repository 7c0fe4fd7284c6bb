#pragma once
// One stretch of recognised speech. A transcript is the JSON array of its segments, stored in
// transcripts.segments_json; search/segments_reader.h has the one reader of that text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json_reader.h"

namespace zaltrin::storage {

struct Segment {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::string text;
  std::optional<std::string> speaker;

  bool operator==(const Segment&) const = default;
};

// [{"startMs":0,"endMs":5,"text":"...","speaker":null}, ...] in list order.
util::Json segments_to_json(const std::vector<Segment>& segments);

// The stored text: compact, non-ASCII written as UTF-8.
std::string segments_to_text(const std::vector<Segment>& segments);

// Drops the segments whose place is marked in `removed` (one mark per segment), keeping the others in
// order.
void remove_segments(std::vector<Segment>& segments, const std::vector<bool>& removed);

}  // namespace zaltrin::storage
