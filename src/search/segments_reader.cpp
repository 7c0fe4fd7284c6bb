/*
 * Turns transcript JSON into Segments in one forward pass over a single JsonReader. parse_segments
 * walks the outer array, peeks at each element and hands it to the object or the array reader,
 * which must consume it whole so that the walk can go on. The first error ends the parse, and the
 * segments read so far are dropped.
 */
#include "search/segments_reader.h"
#include "util/try.h"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace zaltrin::search {
namespace {

using storage::Segment;
using util::JsonReader;
using util::JsonResult;

constexpr std::string_view kStartMs = "startMs";
constexpr std::string_view kEndMs = "endMs";
constexpr std::string_view kText = "text";
constexpr std::string_view kSpeaker = "speaker";

// A string or null; null gives none.
JsonResult<std::optional<std::string>> read_speaker(JsonReader& reader) {
  if (reader.read_null()) return std::optional<std::string>{};
  ZTRY(speaker, reader.read_string());
  return std::optional<std::string>(std::move(speaker));
}

// Keys may come in any order, so the fields are held as optionals until the object ends and are
// checked only then: {"startMs":0,"text":"a"} fails with missing field `endMs`.
JsonResult<Segment> read_segment_object(JsonReader& reader) {
  // Unknown keys may repeat like any skipped content; the four fields may not.
  ZCHECK(reader.begin_object(JsonReader::Keys::Any));
  std::optional<int64_t> start_ms;
  std::optional<int64_t> end_ms;
  std::optional<std::string> text;
  // A null speaker leaves the optional empty, so only this flag can tell a repeated key after a
  // null.
  bool has_speaker = false;
  std::optional<std::string> speaker;
  auto duplicate = [&](std::string_view field) {
    return std::unexpected(reader.error(fmt::format("duplicate field `{}`", field)));
  };
  while (true) {
    ZTRY(key, reader.next_key());
    if (!key) break;
    const std::string& name = *key;
    if (name == kStartMs) {
      if (start_ms) return duplicate(kStartMs);
      ZTRY(value, reader.read_i64());
      start_ms = value;
    } else if (name == kEndMs) {
      if (end_ms) return duplicate(kEndMs);
      ZTRY(value, reader.read_i64());
      end_ms = value;
    } else if (name == kText) {
      if (text) return duplicate(kText);
      ZTRY(value, reader.read_string());
      text = std::move(value);
    } else if (name == kSpeaker) {
      if (has_speaker) return duplicate(kSpeaker);
      has_speaker = true;
      ZTRY(value, read_speaker(reader));
      speaker = std::move(value);
    } else if (auto skipped = reader.ignore_value(); !skipped) {
      return std::unexpected(skipped.error());
    }
  }
  auto missing = [&](std::string_view field) {
    return std::unexpected(reader.error(fmt::format("missing field `{}`", field)));
  };
  // Only the first missing field is named, so {} reports startMs. Speaker has no check because an
  // absent one means the same as null.
  if (!start_ms) return missing(kStartMs);
  if (!end_ms) return missing(kEndMs);
  if (!text) return missing(kText);
  return Segment{*start_ms, *end_ms, std::move(*text), std::move(speaker)};
}

// [startMs, endMs, text, speaker]: exactly four values.
JsonResult<Segment> read_segment_array(JsonReader& reader) {
  ZCHECK(reader.begin_array());
  Segment segment;
  // The index equals the number of values already read, which is why the error can report it as
  // the length: [0, 500] stops with invalid length 2.
  for (int index = 0; index < 4; ++index) {
    ZTRY(more, reader.has_next_element());
    if (!more) {
      return std::unexpected(
          reader.error(fmt::format("invalid length {}, expected struct Segment with 4 elements", index)));
    }
    switch (index) {
      case 0:
      case 1: {
        ZTRY(value, reader.read_i64());
        (index == 0 ? segment.start_ms : segment.end_ms) = value;
        break;
      }
      case 2: {
        ZTRY(value, reader.read_string());
        segment.text = std::move(value);
        break;
      }
      // Index 3. Unlike in the object form the speaker cannot be left out here, only given as
      // null: [0, 500, "hi"] fails with invalid length 3.
      default: {
        ZTRY(value, read_speaker(reader));
        segment.speaker = std::move(value);
        break;
      }
    }
  }
  // The loop asks for four values only, so this further call is what finds the end of the array or
  // a fifth value.
  ZTRY(more, reader.has_next_element());
  if (more) return std::unexpected(reader.error("trailing characters"));
  return segment;
}

}  // namespace

JsonResult<std::vector<Segment>> parse_segments(std::string_view json) {
  JsonReader reader(json);
  // Input without any value gets its own message here, before begin_array can fail on it.
  if (reader.peek() == JsonReader::Kind::End)
    return std::unexpected(reader.error("EOF while parsing a value"));
  ZCHECK(reader.begin_array());
  std::vector<Segment> segments;
  while (true) {
    ZTRY(more, reader.has_next_element());
    if (!more) break;
    JsonResult<Segment> segment;
    switch (reader.peek()) {
      case JsonReader::Kind::Object:
        segment = read_segment_object(reader);
        break;
      case JsonReader::Kind::Array:
        segment = read_segment_array(reader);
        break;
      case JsonReader::Kind::Invalid:
        return std::unexpected(reader.error("expected value"));
      default:
        return std::unexpected(
            reader.error(fmt::format("invalid type: {}, expected struct Segment", reader.describe_next())));
    }
    if (!segment) return std::unexpected(segment.error());
    segments.push_back(std::move(*segment));
  }
  // Runs after the outer array has ended; if it fails, the whole transcript is refused, even
  // though every segment was read.
  ZCHECK(reader.finish());
  return segments;
}

}  // namespace zaltrin::search
