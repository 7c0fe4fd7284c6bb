/*
 * Turns the edit, replace and count commands into changes or reads of a job's stored segments.
 * JSON edits become SegmentEdit values first; the two writing commands then pass a callback to the
 * transcript_change functions, which load the segments, run it and store the result with its undo
 * entry. A callback only alters a copy in memory and marks segments for removal, so an error
 * returned from it leaves the stored transcript as it was. Counting takes the database lock itself
 * and writes nothing.
 */
#include "commands/text_commands.h"

#include <fmt/format.h>

#include <set>

#include "commands/db_access.h"
#include "commands/transcript_change.h"
#include "search/index.h"
#include "search/segments_reader.h"
#include "util/text_replace.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::commands {
namespace {

constexpr const char* NOTHING_TO_FIND = "nothing to find";

std::string too_long(size_t index) {
  return fmt::format("segment {} would have more than {} characters", index, SEGMENT_TEXT_MAX_CHARS);
}

// The value of a required key of an edit.
util::JsonResult<const util::Json*> field(const util::Json& edit, const char* key) {
  auto found = edit.find(key);
  if (found == edit.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  // Points into `edit`, so the result must not outlive that JSON object.
  return &*found;
}

util::JsonResult<SegmentEdit> segment_edit_from_json(const util::Json& value) {
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct SegmentEdit", util::json_type_name(value)));
  }
  SegmentEdit edit;
  // All three keys are looked up before any value is converted: {"index": "x"} is refused for the
  // missing `from`, not for its index type.
  ZTRY(index, field(value, "index"));
  ZTRY(from, field(value, "from"));
  ZTRY(to, field(value, "to"));
  ZTRY(index_value, util::json_to_u64(*index));
  ZTRY(from_text, util::json_to_string(*from));
  ZTRY(to_text, util::json_to_string(*to));
  return SegmentEdit{index_value, std::move(from_text), std::move(to_text)};
}

// Every edit names a segment of the list, once; none leaves a text past the limit; the window read
// each text as it is stored.
std::expected<void, std::string> check_edits(const SegmentRun& run, const std::vector<SegmentEdit>& edits) {
  std::set<uint64_t> seen;
  for (const auto& edit : edits) {
    if (edit.index >= run.total) {
      return std::unexpected(
          fmt::format("segment {} is out of range: the transcript has {} segments", edit.index, run.total));
    }
    if (!seen.insert(edit.index).second)
      return std::unexpected(fmt::format("segment {} is edited twice", edit.index));
    // Measured after trimming, as the text will be stored: 100,000 characters with spaces around
    // them pass, 100,001 do not.
    if (util::char_count(util::trim_unicode(edit.to)) > SEGMENT_TEXT_MAX_CHARS)
      return std::unexpected(too_long(edit.index));
  }
  // A second pass, because the first has proved every index to be below the total. Subtracting
  // `run.first` is needed since the run may begin partway through the transcript: with first 200,
  // index 203 is place 3.
  for (const auto& edit : edits) {
    if (run.segments[edit.index - run.first].text != edit.from) return std::unexpected(TRANSCRIPT_CHANGED);
  }
  return {};
}

// The places [first, end) of the segments a replace looks at: all of them, or those of the span, which
// must lie within the list.
std::expected<std::pair<size_t, size_t>, std::string> span_of(const std::optional<SegmentSpan>& within,
                                                              size_t size) {
  if (!within) return std::pair<size_t, size_t>{0, size};
  // The order matters: `first >= size` is ruled out before the unsigned subtraction, which would
  // otherwise wrap. Comparing with the room left also avoids overflow in first + count. With size
  // 10 and first 8, count 2 gives [8, 10) and count 3 is refused.
  if (within->first >= size || within->count > size - within->first) {
    return std::unexpected(fmt::format("segments {} to {} are out of range: the transcript has {} segments",
                                       within->first, within->first + within->count, size));
  }
  return std::pair<size_t, size_t>{within->first, within->first + within->count};
}

CommandResult as_null(const std::expected<Edit, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

}  // namespace

util::JsonResult<std::vector<SegmentEdit>> segment_edits_from_json(const util::Json& value) {
  if (!value.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", util::json_type_name(value)));
  }
  std::vector<SegmentEdit> edits;
  edits.reserve(value.size());
  // The first bad item ends the reading with its error, so no partial list is returned.
  for (const auto& item : value) {
    ZTRY(edit, segment_edit_from_json(item));
    edits.push_back(std::move(edit));
  }
  return edits;
}

CommandResult edit_segments(core::AppState& state, const std::string& id,
                            const std::vector<SegmentEdit>& edits) {
  std::vector<uint64_t> places;
  for (const auto& edit : edits) places.push_back(edit.index);
  // The callback can run twice: once on a run of parts, then again on the freshly loaded whole
  // transcript if the run can't be written alone. It must therefore keep no result from an earlier
  // call.
  return as_null(change_segments_at(
      state, id, places,
      [&](SegmentRun& run, std::vector<bool>& removed) -> std::expected<Edit, std::string> {
        ZCHECK(check_edits(run, edits));
        bool changed = false;
        for (const auto& edit : edits) {
          const size_t place = edit.index - run.first;
          const std::string_view to = util::trim_unicode(edit.to);
          std::string& text = run.segments[place].text;
          // Compared with the trimmed text, so an edit that only adds outer spaces to a trimmed
          // segment counts as no change.
          if (text == to) continue;
          changed = true;
          // Only marked here; erasing it now would shift the places of the edits that follow.
          if (to.empty()) removed[place] = true;
          text = to;
        }
        return changed ? Edit::Changed : Edit::None;
      },
      UnknownJob::NotFound));
}

CommandResult replace_in_transcript(core::AppState& state, const std::string& id, const std::string& find,
                                    const std::string& replace, const LiteralOptions& how) {
  const util::LiteralFind literal(find, {.match_case = how.match_case, .whole_words = how.whole_words});
  if (literal.empty()) return std::unexpected(NOTHING_TO_FIND);
  // Summed outside the callback, which works here because change_transcript runs it at most once.
  size_t count = 0;
  auto done = change_transcript(
      state, id,
      [&](std::vector<storage::Segment>& segments,
          std::vector<bool>& blank) -> std::expected<Edit, std::string> {
        ZTRY(span, span_of(how.within, segments.size()));
        bool changed = false;
        for (size_t i = span.first; i < span.second; ++i) {
          auto replaced = literal.replace(segments[i].text, replace);
          if (replaced.count == 0) continue;
          if (util::char_count(replaced.text) > SEGMENT_TEXT_MAX_CHARS) return std::unexpected(too_long(i));
          count += replaced.count;
          // Replacing a word with itself still adds to the count but changes nothing, so the
          // answer can be above 0 with no undo step taken.
          if (replaced.text == segments[i].text) continue;
          changed = true;
          blank[i] = util::trim_unicode(replaced.text).empty();
          segments[i].text = std::move(replaced.text);
        }
        return changed ? Edit::Changed : Edit::None;
      },
      UnknownJob::NotFound);
  if (!done) return std::unexpected(done.error());
  return count;
}

CommandResult count_in_transcript(core::AppState& state, const std::string& id, const std::string& find,
                                  const LiteralOptions& how) {
  const util::LiteralFind literal(find, {.match_case = how.match_case, .whole_words = how.whole_words});
  if (literal.empty()) return std::unexpected(NOTHING_TO_FIND);
  std::string text;
  {
    ZTRY(db, lock_db(state));
    ZTRY(stored, db_text(search::load_transcript(*db, id)));
    if (!stored) return std::unexpected(missing_transcript(*db, id, UnknownJob::NotFound));
    text = std::move(stored->segments_json);
  }
  ZTRY(segments, search::parse_segments(text));
  ZTRY(span, span_of(how.within, segments.size()));
  util::Json found = util::Json::array();
  for (size_t i = span.first; i < span.second; ++i) {
    const size_t n = literal.matches(segments[i].text).size();
    // `i` is the place in the whole list, not within the span: a match in the second segment of a
    // span starting at 5 has index 6.
    if (n > 0) found.push_back({{"index", i}, {"count", n}});
  }
  return found;
}

}  // namespace zaltrin::commands
