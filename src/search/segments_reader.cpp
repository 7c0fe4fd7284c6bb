#include "search/segments_reader.h"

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
  auto speaker = reader.read_string();
  if (!speaker) return std::unexpected(speaker.error());
  return std::optional<std::string>(std::move(*speaker));
}

JsonResult<Segment> read_segment_object(JsonReader& reader) {
  // Unknown keys may repeat like any skipped content; the four fields may not.
  if (auto begun = reader.begin_object(JsonReader::Keys::Any); !begun) return std::unexpected(begun.error());
  std::optional<int64_t> start_ms;
  std::optional<int64_t> end_ms;
  std::optional<std::string> text;
  bool has_speaker = false;
  std::optional<std::string> speaker;
  auto duplicate = [&](std::string_view field) {
    return std::unexpected(reader.error(fmt::format("duplicate field `{}`", field)));
  };
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    const std::string& name = **key;
    if (name == kStartMs) {
      if (start_ms) return duplicate(kStartMs);
      auto value = reader.read_i64();
      if (!value) return std::unexpected(value.error());
      start_ms = *value;
    } else if (name == kEndMs) {
      if (end_ms) return duplicate(kEndMs);
      auto value = reader.read_i64();
      if (!value) return std::unexpected(value.error());
      end_ms = *value;
    } else if (name == kText) {
      if (text) return duplicate(kText);
      auto value = reader.read_string();
      if (!value) return std::unexpected(value.error());
      text = std::move(*value);
    } else if (name == kSpeaker) {
      if (has_speaker) return duplicate(kSpeaker);
      has_speaker = true;
      auto value = read_speaker(reader);
      if (!value) return std::unexpected(value.error());
      speaker = std::move(*value);
    } else if (auto skipped = reader.ignore_value(); !skipped) {
      return std::unexpected(skipped.error());
    }
  }
  auto missing = [&](std::string_view field) {
    return std::unexpected(reader.error(fmt::format("missing field `{}`", field)));
  };
  if (!start_ms) return missing(kStartMs);
  if (!end_ms) return missing(kEndMs);
  if (!text) return missing(kText);
  return Segment{*start_ms, *end_ms, std::move(*text), std::move(speaker)};
}

// [startMs, endMs, text, speaker]: exactly four values.
JsonResult<Segment> read_segment_array(JsonReader& reader) {
  if (auto begun = reader.begin_array(); !begun) return std::unexpected(begun.error());
  Segment segment;
  for (int index = 0; index < 4; ++index) {
    auto more = reader.has_next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      return std::unexpected(
          reader.error(fmt::format("invalid length {}, expected struct Segment with 4 elements", index)));
    }
    switch (index) {
      case 0:
      case 1: {
        auto value = reader.read_i64();
        if (!value) return std::unexpected(value.error());
        (index == 0 ? segment.start_ms : segment.end_ms) = *value;
        break;
      }
      case 2: {
        auto value = reader.read_string();
        if (!value) return std::unexpected(value.error());
        segment.text = std::move(*value);
        break;
      }
      default: {
        auto value = read_speaker(reader);
        if (!value) return std::unexpected(value.error());
        segment.speaker = std::move(*value);
        break;
      }
    }
  }
  auto more = reader.has_next_element();
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(reader.error("trailing characters"));
  return segment;
}

}  // namespace

JsonResult<std::vector<Segment>> parse_segments(std::string_view json) {
  JsonReader reader(json);
  if (reader.peek() == JsonReader::Kind::End)
    return std::unexpected(reader.error("EOF while parsing a value"));
  if (auto begun = reader.begin_array(); !begun) return std::unexpected(begun.error());
  std::vector<Segment> segments;
  while (true) {
    auto more = reader.has_next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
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
  if (auto done = reader.finish(); !done) return std::unexpected(done.error());
  return segments;
}

}  // namespace zaltrin::search
