/*
 * Stores a transcript as numbered parts spread over two tables and puts them together again. A
 * whole read goes through load_transcript_parts and join_transcript_parts, which splices the texts
 * without parsing them; a whole write takes the texts of split_into_parts into
 * store_transcript_parts. For a smaller change, load_part_sizes and load_parts_between give the
 * parts concerned and update_transcript_part writes one back. Nothing here opens a transaction, so
 * a caller needs one around any write of several statements.
 */
#include "storage/transcripts/transcript.h"

#include <algorithm>

#include "util/try.h"

namespace zaltrin::storage {
namespace {

// What stands between a part's brackets, without the white space around it.
std::string_view array_items(std::string_view json) {
  // The four characters JSON allows as white space between tokens.
  constexpr std::string_view kSpace = " \t\n\r";
  auto trim = [&](std::string_view text) {
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return std::string_view{};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  };
  json = trim(json);
  // The size test keeps front() and back() off an empty view. "[ 1, 2 ]" gives "1, 2" and "[ ]"
  // gives nothing; text without both brackets is only trimmed.
  if (json.size() >= 2 && json.front() == '[' && json.back() == ']')
    json = trim(json.substr(1, json.size() - 2));
  return json;
}

}  // namespace

DbResult<std::optional<std::vector<TranscriptPart>>> load_transcript_parts(Database& db,
                                                                           std::string_view job_id) {
  ZTRY(head, db.prepare("SELECT segments_json FROM transcripts WHERE job_id = ?1"));
  head.bind(1, job_id);
  ZTRY(found, head.step());
  if (!found) return std::optional<std::vector<TranscriptPart>>{};
  // SQLite can hold other types in a text column; a NULL, a number or a blob fails the load here
  // instead of passing as text.
  if (head.column_type(0) != SQLITE_TEXT) {
    return std::unexpected(DbError{SQLITE_MISMATCH, "Invalid column type at index: 0, name: segments_json"});
  }
  std::vector<TranscriptPart> parts{{0, head.get_text(0)}};
  ZTRY(rest, db.prepare("SELECT part, segments_json FROM transcript_parts WHERE job_id = ?1 ORDER BY part"));
  rest.bind(1, job_id);
  while (true) {
    ZTRY(row, rest.step());
    if (!row) break;
    parts.push_back({rest.get_int64(0), rest.get_text(1)});
  }
  return std::optional<std::vector<TranscriptPart>>(std::move(parts));
}

std::string join_transcript_parts(const std::vector<TranscriptPart>& parts) {
  if (parts.size() == 1) return parts.front().segments_json;
  // Room for the outer brackets, and for each part plus a comma. It is an upper bound, since the
  // parts lose their own brackets: "[1,2]" and "[3]" reserve 2 + 6 + 4 = 12 for the 7 characters
  // of "[1,2,3]".
  size_t size = 2;
  for (const auto& part : parts) size += part.segments_json.size() + 1;
  std::string joined;
  joined.reserve(size);
  joined.push_back('[');
  for (const auto& part : parts) {
    const std::string_view items = array_items(part.segments_json);
    // An empty part is passed over before the comma is written, or the joined array would hold a
    // stray one.
    if (items.empty()) continue;
    if (joined.size() > 1) joined.push_back(',');
    joined.append(items);
  }
  joined.push_back(']');
  return joined;
}

DbResult<std::optional<std::string>> load_segments_json(Database& db, std::string_view job_id) {
  ZTRY(parts, load_transcript_parts(db, job_id));
  if (!parts) return std::optional<std::string>{};
  return std::optional<std::string>(join_transcript_parts(*parts));
}

std::vector<std::string> split_into_parts(const std::vector<Segment>& segments) {
  std::vector<std::string> parts;
  for (size_t first = 0; first < segments.size(); first += TRANSCRIPT_PART_SEGMENTS) {
    const auto begin = segments.begin() + static_cast<ptrdiff_t>(first);
    // The last part takes what is left, so the end never passes the list's end: 130 segments make
    // parts of 64, 64 and 2.
    const auto end =
        begin + static_cast<ptrdiff_t>(std::min(TRANSCRIPT_PART_SEGMENTS, segments.size() - first));
    parts.push_back(segments_to_text(std::vector<Segment>(begin, end)));
  }
  if (parts.empty()) parts.emplace_back("[]");
  return parts;
}

DbResult<void> store_transcript_parts(Database& db, std::string_view job_id,
                                      const std::vector<std::string>& parts) {
  ZTRY(updated, db.execute("UPDATE transcripts SET segments_json = ?1 WHERE job_id = ?2",
                           parts.empty() ? std::string_view("[]") : std::string_view(parts.front()), job_id));
  // The old parts go before the new ones are written; otherwise a transcript that became shorter
  // would keep old segments at its end. This runs even for a job without a transcript row.
  ZCHECK(db.execute("DELETE FROM transcript_parts WHERE job_id = ?1", job_id));
  // Without a first part to belong to, the other parts are not stored.
  if (updated == 0) return {};
  ZTRY(insert, db.prepare("INSERT INTO transcript_parts (job_id, part, segments_json) VALUES (?1, ?2, ?3)"));
  // Starts at 1 because the first text is already in transcripts. The index becomes the part
  // number, so three texts add rows 1 and 2.
  for (size_t i = 1; i < parts.size(); ++i) {
    insert.bind_all(job_id, static_cast<int64_t>(i), std::string_view(parts[i]));
    ZCHECK(insert.run());
    insert.reset();
  }
  return {};
}

DbResult<void> update_transcript_part(Database& db, std::string_view job_id, int64_t number,
                                      const std::optional<std::string>& segments_json) {
  // Part 0 lives in the transcript's own row, so removing it writes "[]" and leaves the row
  // standing.
  if (number == 0) {
    ZCHECK(db.execute("UPDATE transcripts SET segments_json = ?1 WHERE job_id = ?2",
                      segments_json.value_or("[]"), job_id));
  } else if (segments_json) {
    // Changes an existing part only: a number that is not stored is not added.
    ZCHECK(db.execute("UPDATE transcript_parts SET segments_json = ?1 WHERE job_id = ?2 AND part = ?3",
                      *segments_json, job_id, number));
  } else {
    // The parts after it keep their numbers. The gap does no harm, as the readers sort by number
    // and do not count on it.
    ZCHECK(db.execute("DELETE FROM transcript_parts WHERE job_id = ?1 AND part = ?2", job_id, number));
  }
  return {};
}

DbResult<std::vector<PartSize>> load_part_sizes(Database& db, std::string_view job_id) {
  ZTRY(stmt, db.prepare("SELECT part, segments FROM transcript_part_sizes WHERE job_id = ?1 ORDER BY part"));
  stmt.bind(1, job_id);
  std::vector<PartSize> sizes;
  while (true) {
    ZTRY(row, stmt.step());
    if (!row) break;
    // A NULL count stays none, so that it is not taken for a part with 0 segments.
    sizes.push_back(
        {stmt.get_int64(0), stmt.is_null(1) ? std::nullopt : std::optional<int64_t>(stmt.get_int64(1))});
  }
  return sizes;
}

DbResult<std::vector<TranscriptPart>> load_parts_between(Database& db, std::string_view job_id, int64_t first,
                                                         int64_t last) {
  std::vector<TranscriptPart> parts;
  if (first == 0) {
    ZTRY(head, db.prepare("SELECT segments_json FROM transcripts WHERE job_id = ?1"));
    head.bind(1, job_id);
    ZTRY(found, head.step());
    if (found) parts.push_back({0, head.get_text(0)});
  }
  ZTRY(rest, db.prepare("SELECT part, segments_json FROM transcript_parts"
                        " WHERE job_id = ?1 AND part BETWEEN ?2 AND ?3 ORDER BY part"));
  // Part 0 was read above from its own table, so this range starts at 1 or later. Asking for 0 to
  // 2 reads parts 1 and 2 here; 0 to 0 becomes BETWEEN 1 AND 0, which matches nothing.
  rest.bind_all(job_id, std::max<int64_t>(first, 1), last);
  while (true) {
    ZTRY(row, rest.step());
    if (!row) break;
    parts.push_back({rest.get_int64(0), rest.get_text(1)});
  }
  return parts;
}

DbResult<std::optional<int64_t>> load_edited_at(Database& db, std::string_view job_id) {
  ZTRY(stmt, db.prepare("SELECT edited_at FROM jobs WHERE id = ?1"));
  stmt.bind(1, job_id);
  ZTRY(row, stmt.step());
  if (!row || stmt.is_null(0)) return std::optional<int64_t>{};
  return std::optional<int64_t>(stmt.get_int64(0));
}

DbResult<void> store_edited_at(Database& db, std::string_view job_id, std::optional<int64_t> edited_at) {
  ZCHECK(db.execute("UPDATE jobs SET edited_at = ?1 WHERE id = ?2", edited_at, job_id));
  return {};
}

}  // namespace zaltrin::storage
