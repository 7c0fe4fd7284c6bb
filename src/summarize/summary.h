#pragma once
// The summary of one recording: its record, its one JSON text form and its row in table summaries.
//
// The JSON form is compact and always holds the five keys in field order (snake_case). The reader
// also takes an array of the fields in that order, skips keys of no field and is strict about types.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/database.h"
#include "util/json_reader.h"

namespace zaltrin::summarize {

struct Summary {
  std::string headline;                 // one line about the recording
  std::string summary;                  // the retelling
  std::vector<std::string> key_points;  // main points
  std::vector<std::string> people;      // names heard in the recording
  std::vector<std::string> follow_ups;  // promises, deadlines, agreements

  bool operator==(const Summary&) const = default;
};

// {"headline":"..","summary":"..","key_points":[..],"people":[..],"follow_ups":[..]} without white
// space. Only what JSON requires is escaped: the quotation mark, the backslash and characters below
// 0x20 (\b \t \n \f \r, the others as \u00xx); "/", DEL and non-ASCII characters stay as they are.
std::string serialize_summary(const Summary& summary);

// Reads an object (keys in any order, each field at most once, other keys skipped with their value)
// or an array of up to five fields in field order. Texts must be strings and lists arrays of strings;
// null is no default. Only white space may follow. The error is the reader's message.
[[nodiscard]] std::expected<Summary, std::string> deserialize_summary(std::string_view json);

// The JSON value serialize_summary writes, for command answers.
util::Json summary_to_json(const Summary& summary);

// Stores the job's summary, replacing the one it had, with the job's mark of the user's changes to the
// transcript (jobs.edited_at) as it stood when the summary read the transcript. The caller holds the db
// lock.
[[nodiscard]] storage::DbResult<void> save_summary(storage::Database& db, std::string_view job_id,
                                                   std::string_view model, std::string_view json,
                                                   std::optional<int64_t> transcript_edited_at);

// Whether the job's stored summary was made from the transcript as it was before the user's latest change
// to it (or before an undo took a change back); false when the job has no summary.
[[nodiscard]] storage::DbResult<bool> summary_before_edit(storage::Database& db, std::string_view job_id);

// The stored JSON text of the job's summary; none when the job has none. The caller holds the db lock.
[[nodiscard]] storage::DbResult<std::optional<std::string>> load_summary_json(storage::Database& db,
                                                                              std::string_view job_id);

}  // namespace zaltrin::summarize
