/*
 * Loads a stretch of consecutive transcript parts into one flat list of segments and finds chunk
 * boundaries in it. read_run picks the parts from the stored sizes, and the two grow functions
 * widen the stretch by one part at an end; all three fetch through read_parts and merge through
 * add_parts. Stored data that disagrees with the sizes gives an empty or false result, apart from
 * the error of a failed read. Sizes must first have passed segment_total, because read_run
 * dereferences them unchecked.
 */
#include "commands/transcript_run.h"

#include <utility>

#include "commands/db_access.h"
#include "search/index.h"
#include "search/segments_reader.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::commands {
namespace {

bool blank(const storage::Segment& segment) {
  return util::trim_unicode(segment.text).empty();
}

// The segments of the parts at places [first, end) of `sizes`, each part with its segments; none when a
// part is missing or holds another number of segments than its size.
struct ReadParts {
  std::vector<storage::TranscriptPart> parts;
  std::vector<std::vector<storage::Segment>> segments;
};

// Needs first < end, as sizes[end - 1] names the last part to load.
std::expected<std::optional<ReadParts>, std::string> read_parts(storage::Database& db,
                                                                std::string_view job_id,
                                                                const std::vector<storage::PartSize>& sizes,
                                                                size_t first, size_t end) {
  ZTRY(parts, db_text(storage::load_parts_between(db, job_id, sizes[first].number, sizes[end - 1].number)));
  // The load goes by a range of part numbers, so the count here and the number of each part below
  // together prove that every place got its own part.
  if (parts.size() != end - first) return std::optional<ReadParts>{};
  ReadParts read;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].number != sizes[first + i].number) return std::optional<ReadParts>{};
    auto segments = search::parse_segments(parts[i].segments_json);
    // An unknown size equals no count, so it ends here as a mismatch too.
    if (!segments || static_cast<int64_t>(segments->size()) != sizes[first + i].segments)
      return std::optional<ReadParts>{};
    read.segments.push_back(std::move(*segments));
  }
  read.parts = std::move(parts);
  return std::optional<ReadParts>(std::move(read));
}

// Puts the parts read at the front or the back of the run.
void add_parts(TranscriptRun& run, ReadParts read, bool front) {
  // Only the three lists are rebuilt here; first_part and first_segment are left to the callers.
  std::vector<storage::Segment> segments;
  std::vector<size_t> ends;
  std::vector<storage::TranscriptPart> parts;
  auto append_read = [&] {
    for (size_t i = 0; i < read.parts.size(); ++i) {
      segments.insert(segments.end(), std::make_move_iterator(read.segments[i].begin()),
                      std::make_move_iterator(read.segments[i].end()));
      ends.push_back(segments.size());
      parts.push_back(std::move(read.parts[i]));
    }
  };
  auto append_run = [&] {
    const size_t shift = segments.size();
    segments.insert(segments.end(), std::make_move_iterator(run.segments.begin()),
                    std::make_move_iterator(run.segments.end()));
    // Ends count from the run's first segment, so parts put in front shift them: ends {3, 5}
    // behind a new part of 4 segments become {4, 7, 9}.
    for (const size_t end : run.ends) ends.push_back(shift + end);
    for (auto& part : run.parts) parts.push_back(std::move(part));
  };
  if (front) {
    append_read();
    append_run();
  } else {
    append_run();
    append_read();
  }
  run.segments = std::move(segments);
  run.ends = std::move(ends);
  run.parts = std::move(parts);
}

}  // namespace

std::optional<size_t> segment_total(const std::vector<storage::PartSize>& sizes) {
  size_t total = 0;
  for (const auto& size : sizes) {
    // Refusing negative sizes keeps the cast below from wrapping to a huge total.
    if (!size.segments || *size.segments < 0) return std::nullopt;
    total += static_cast<size_t>(*size.segments);
  }
  return total;
}

std::expected<std::optional<TranscriptRun>, std::string> read_run(storage::Database& db,
                                                                  std::string_view job_id,
                                                                  std::vector<storage::PartSize> sizes,
                                                                  size_t first, size_t last) {
  // Needs first <= last < the total of the sizes, or the loops below run off the end of the list.
  TranscriptRun run;
  size_t part = 0;
  size_t begin = 0;  // the place of the part's first segment
  // With sizes 3, 4, 5 and segments 3 to 7 wanted, this stops at part 1 with begin 3; the loop
  // below then takes parts 1 and 2, leaving end at 3.
  for (; begin + static_cast<size_t>(*sizes[part].segments) <= first; ++part)
    begin += static_cast<size_t>(*sizes[part].segments);
  run.first_part = part;
  run.first_segment = begin;
  size_t end = part;
  for (size_t seen = begin; seen <= last; ++end) seen += static_cast<size_t>(*sizes[end].segments);
  ZTRY(read, read_parts(db, job_id, sizes, part, end));
  if (!read) return std::optional<TranscriptRun>{};
  // Handed over only now, since read_parts still needed the list.
  run.sizes = std::move(sizes);
  add_parts(run, std::move(*read), false);
  return std::optional<TranscriptRun>(std::move(run));
}

std::expected<bool, std::string> grow_run_front(storage::Database& db, std::string_view job_id,
                                                TranscriptRun& run) {
  // Must not be called when at_start(), where the subtraction would wrap. The run stays untouched
  // unless the read succeeds.
  const size_t part = run.first_part - 1;
  ZTRY(read, read_parts(db, job_id, run.sizes, part, part + 1));
  if (!read) return false;
  run.first_part = part;
  // Counted before add_parts moves the segments away.
  run.first_segment -= read->segments.front().size();
  add_parts(run, std::move(*read), true);
  return true;
}

std::expected<bool, std::string> grow_run_back(storage::Database& db, std::string_view job_id,
                                               TranscriptRun& run) {
  // Must not be called when at_end(). Only the back moves, so first_part and first_segment keep
  // their values.
  const size_t part = run.end_part();
  ZTRY(read, read_parts(db, job_id, run.sizes, part, part + 1));
  if (!read) return false;
  add_parts(run, std::move(*read), false);
  return true;
}

std::optional<size_t> chunk_start_before(const std::vector<storage::Segment>& segments, size_t place) {
  std::optional<size_t> next;  // the segment with text after the one looked at
  // Both segments of a pair must lie before place, and the later one is the answer: with text at 0
  // and 2, a blank at 1 and place 3, a break between them returns 2. The first segment with text
  // is never returned, as nothing before it proves a break. Places index the given list, not the
  // whole transcript.
  for (size_t i = place; i-- > 0;) {
    if (blank(segments[i])) continue;
    if (next && search::ends_chunk(segments[i].speaker, segments[i].end_ms, segments[*next])) return next;
    next = i;
  }
  return std::nullopt;
}

std::optional<size_t> chunk_start_after(const std::vector<storage::Segment>& segments, size_t place) {
  std::optional<size_t> previous;  // the segment with text before the one looked at
  // Starts past place, so the first segment with text after it serves only as the earlier half of
  // a pair.
  for (size_t i = place + 1; i < segments.size(); ++i) {
    if (blank(segments[i])) continue;
    if (previous && search::ends_chunk(segments[*previous].speaker, segments[*previous].end_ms, segments[i]))
      return i;
    previous = i;
  }
  return std::nullopt;
}

}  // namespace zaltrin::commands
