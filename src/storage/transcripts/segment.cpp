/*
 * Turns segments into JSON and its stored text, and drops marked segments from a list in place.
 */
#include "storage/transcripts/segment.h"

namespace zaltrin::storage {

util::Json segments_to_json(const std::vector<Segment>& segments) {
  util::Json array = util::Json::array();
  for (const auto& segment : segments) {
    util::Json object = util::Json::object();
    object["startMs"] = segment.start_ms;
    object["endMs"] = segment.end_ms;
    object["text"] = segment.text;
    object["speaker"] = segment.speaker ? util::Json(*segment.speaker) : util::Json(nullptr);
    array.push_back(std::move(object));
  }
  return array;
}

std::string segments_to_text(const std::vector<Segment>& segments) {
  // Invalid UTF-8 becomes the replacement character; the library's default handler would throw
  // instead.
  return segments_to_json(segments).dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

// Reads one mark for each segment, so `removed` must not be shorter than the list.
void remove_segments(std::vector<Segment>& segments, const std::vector<bool>& removed) {
  size_t kept = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (removed[i]) continue;
    // Skips moving a segment onto itself, which could lose its text.
    if (kept != i) segments[kept] = std::move(segments[i]);
    ++kept;
  }
  segments.resize(kept);
}

}  // namespace zaltrin::storage
