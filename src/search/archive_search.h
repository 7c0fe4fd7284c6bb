#pragma once
// Word search over the whole archive. The query becomes an FTS5 MATCH expression over chunks_fts (the
// plain words and their stems in the transcripts' languages); the matches are restricted by job data
// (SearchFilter), ranked by bm25 with a bonus for recordings whose path holds the first query word and
// for recent recordings, capped per recording and in total, and each hit gets the recording's title and
// a snippet cut around the earliest query word in the chunk.
//
// The records, the filter's SQL conditions, the caps, titles, snippets and index_counts are shared with
// the semantic search, which answers with the same SearchResults.
//
// Nothing here builds SQL from the query or the filter: the MATCH expression and every filter value
// are bound parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/index_backfill.h"
#include "storage/db/database.h"
#include "util/json_reader.h"

namespace zaltrin::search {

// The argument `filter` of the archive searches. Absent or null options filter nothing.
struct SearchFilter {
  std::optional<int64_t> from;  // recording time (recorded_at, else created_at) at or after, Unix ms
  std::optional<int64_t> to;    // recording time at or before, Unix ms
  std::optional<std::string> speaker;
  std::optional<std::string> folder;  // source path under this folder ('\' and '/' both separate)
  std::optional<std::string> language;
  std::optional<std::string> status;  // without it: every status but queued and running
  std::optional<std::string> note_color;
  bool show_all = false;  // raises the caps

  bool operator==(const SearchFilter&) const = default;
};

// Reads the filter strictly: a JSON object whose keys from, to (integers in the signed 64-bit range),
// speaker, folder, language, status, noteColor (texts) may be absent or null and showAll (a boolean) may
// be absent; other keys are ignored. The error text says what was wrong ("invalid type: floating point
// `1.5`, expected i64").
[[nodiscard]] util::JsonResult<SearchFilter> search_filter_from_json(const util::Json& value);

// Hits kept per recording and in total: 5 and 200, or 50 and 500 with showAll.
struct SearchCaps {
  size_t per_job = 0;
  size_t total = 0;
};
SearchCaps search_caps(bool show_all);

// The bound form of the folder filter: trailing '\' and '/' removed, every '/' turned into '\', one '\'
// appended ("C:/Rec/" and "C:\Rec" both give "C:\Rec\"; an empty folder gives "\").
std::string folder_prefix(std::string_view folder);

// The filter in SQL, laid out to follow a "FROM ... c" line and a "WHERE ..." line: jobs `j` and
// transcripts `t` joined to chunks `c`, jobs still queued or running left out, and the filter's options
// as the parameters ?2 (from) to ?8 (noteColor); see bind_search_filter.
inline constexpr std::string_view SEARCH_FILTER_JOINS =
    "         JOIN jobs j ON j.id = c.job_id\n"
    "         JOIN transcripts t ON t.job_id = j.id\n";
// Every condition of the filter, one "AND ..." line each, ?2 to ?8 in order.
const std::string& search_filter_conditions();
// The filtered jobs as the tail of a statement over them: the FROM lines of jobs `j` joined with
// transcripts `t`, then the conditions on the job alone (all but the chunk's speaker ?4).
const std::string& filtered_jobs_clause();

// Binds ?2 to ?8 of the filter conditions (NULL for absent options, the folder as folder_prefix).
[[nodiscard]] storage::DbResult<void> bind_search_filter(storage::Statement& stmt,
                                                         const SearchFilter& filter);

// One hit; its JSON keys in this order: jobId, jobTitle, sourcePath, recordedAt, createdAt, durationMs,
// startMs, endMs, speaker, snippet, score. The path and the name are bytes; the JSON shows them.
struct SearchHit {
  std::string job_id;
  std::string job_title;
  std::string source_path;
  std::optional<std::string> source_name;  // not written: the title shows it
  std::optional<int64_t> recorded_at;
  int64_t created_at = 0;
  std::optional<int64_t> duration_ms;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::optional<std::string> speaker;
  std::string snippet;
  double score = 0;  // the word search: raw bm25, lower is better

  bool operator==(const SearchHit&) const = default;
};

// The answer of the archive searches; JSON keys total, hits, indexed, totalJobs, indexing.
struct SearchResults {
  uint64_t total = 0;  // matches before the caps
  std::vector<SearchHit> hits;
  IndexStatus counts;  // written as indexed, totalJobs, indexing
};

util::Json search_hit_to_json(const SearchHit& hit);
util::Json search_results_to_json(const SearchResults& results);

// The state of the full-text index: indexed = recordings with chunks, total = transcripts that are
// neither "[]" nor empty (both as the schema's triggers keep them in table index_counts, so nothing is
// counted here), indexing = the back-fill runs.
[[nodiscard]] storage::DbResult<IndexStatus> index_counts(storage::Database& db);

// The title of a recording: the stem of its name (storage::job_name: its own file name where its copy
// bears another form of it, else its path's): the name without its last extension, a name that starts
// with its only dot kept whole; the whole path when it has no file name. Shown: what is not UTF-8 replaced.
std::string job_title(std::string_view source_path, const std::optional<std::string>& source_name);

// The chunk text shown with a hit, counted in characters: around the earliest query word found (80
// before, 220 from it), else the first 300; "…" marks text cut off at either end; line feeds become
// blanks and the ends are trimmed. query_words are the lower-case words of the query.
std::string snippet(std::string_view text, const std::vector<std::string>& query_words);

// The archive word search on a connection the caller holds for the call, in one read transaction. now_ms
// is the current time (the recency bonus counts 90 days back from it).
//
// Matches are ranked by bm25 minus 1.0 when the recording's path (with '/' read as '\', lower-cased)
// holds the first query word and minus 0.25 when it was recorded within 90 days; the best 200 (500 with
// showAll) are kept, then at most 5 (50) per recording in ranking order. `total` counts every match
// that passes the filter. The work is done in passes that each read a table once: the filtered jobs
// with their bonuses, the matches with their bm25 and job (counted, and the best kept in memory), then
// the hits' own rows; a query that matches nothing at all stops before the jobs. A database error of the
// counts or of preparing a statement ends the search; other failures are logged and give fewer hits.
[[nodiscard]] storage::DbResult<SearchResults> fts_search(storage::Database& db, std::string_view query,
                                                          const SearchFilter& filter, int64_t now_ms);

}  // namespace zaltrin::search
