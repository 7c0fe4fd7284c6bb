/*
 * Runs a full-text query over transcript chunks and turns the ranked matches into hits with a
 * title and a snippet. fts_search leads the way: it reads the index counts, builds the match
 * expression, collects the jobs the filter admits with their bonuses, has the matches ranked, then
 * reads the rows of those it keeps. The filter's SQL conditions and bind_search_filter share the
 * parameter numbers ?2 to ?8, so they must change together. Failures while filtering, ranking or
 * reading a hit are logged and leave fewer or no hits; earlier ones can reach the caller.
 */
#include "search/archive_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "search/index.h"
#include "search/query.h"
#include "search/ranking.h"
#include "search/stem.h"
#include "storage/db/row_reader.h"
#include "storage/files/long_path.h"
#include "util/log.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::search {
namespace {

using storage::Database;
using storage::DbError;
using storage::DbResult;
using storage::Statement;
using util::Json;
using util::JsonResult;

constexpr int64_t RECENT_MS = 7'776'000'000;  // 90 days
constexpr size_t SNIPPET_CHARS = 300;
// The two parts of a window around a match add up to SNIPPET_CHARS: 80 + 220 = 300.
constexpr size_t SNIPPET_BEFORE = 80;
constexpr size_t SNIPPET_FROM = 220;
constexpr std::string_view ELLIPSIS = "\u2026";

constexpr std::string_view kTranscriptLanguages =
    "SELECT DISTINCT language FROM transcripts WHERE language IS NOT NULL AND language <> ''";

// The counts of the full-text index, kept by the schema's triggers.
constexpr std::string_view kIndexCounts = "SELECT total, indexed FROM index_counts";
// Whether anything matches at all.
constexpr std::string_view kAnyMatch = "SELECT 1 FROM chunks_fts WHERE chunks_fts MATCH ?1 LIMIT 1";

// The conditions of the filter, one line each.
constexpr std::string_view kStatusCondition = "           AND j.status NOT IN ('queued', 'running')\n";
// A NULL parameter switches its condition off. A recording without a recorded_at is judged by
// created_at, and both bounds are inclusive.
constexpr std::string_view kFromCondition =
    "           AND (?2 IS NULL OR COALESCE(j.recorded_at, j.created_at) >= ?2)\n";
constexpr std::string_view kToCondition =
    "           AND (?3 IS NULL OR COALESCE(j.recorded_at, j.created_at) <= ?3)\n";
// The one condition on a chunk rather than a job: it needs the alias c, so filtered_jobs_clause
// leaves it out and fts_search hands the speaker to rank_matches instead.
constexpr std::string_view kSpeakerCondition = "           AND (?4 IS NULL OR c.speaker = ?4)\n";
// The folder is compared as a plain prefix and not with LIKE, so "%" and "_" in a folder name
// stand for themselves. Slashes become backslashes to agree with folder_prefix.
constexpr std::string_view kJobConditions =
    "           AND (?5 IS NULL OR substr(replace(j.source_path, '/', '\\'), 1, length(?5)) = ?5)\n"
    "           AND (?6 IS NULL OR t.language = ?6)\n"
    "           AND (?7 IS NULL OR j.status = ?7)\n"
    "           AND (?8 IS NULL OR j.note_color = ?8)";

// The filtered jobs with their two ranking bonuses: ?10 the path pattern (or NULL), ?11 the time from
// which a recording counts as recent.
const std::string& jobs_statement() {
  // The bonuses are negative because SQLite's bm25 gives better matches smaller numbers. This text
  // has no ?4, yet bind_search_filter binds it; SQLite accepts that since the highest number, ?11,
  // sets the range of parameters.
  static const std::string sql = fmt::format(
      "SELECT j.id,\n"
      "       CASE WHEN ?10 IS NOT NULL AND lower(replace(j.source_path, '/', '\\')) LIKE ?10 "
      "THEN -1.0 ELSE 0.0 END,\n"
      "       CASE WHEN COALESCE(j.recorded_at, j.created_at) >= ?11 THEN -0.25 ELSE 0.0 END\n"
      "{}",
      filtered_jobs_clause());
  return sql;
}

// What a hit shows of its chunk and job.
constexpr std::string_view kHitRow =
    "SELECT c.job_id, j.source_path, j.recorded_at, j.created_at, j.duration_ms,\n"
    "                c.start_ms, c.end_ms, c.speaker, c.text, j.source_name\n"
    "         FROM chunks c\n"
    "         JOIN jobs j ON j.id = c.job_id\n"
    "         WHERE c.rowid = ?1";

spdlog::logger& log() {
  return util::logger(SEARCH_LOG_TARGET);
}

// The stemmers of the search: the filter's language alone, or those of every transcript language in
// the order of the language codes. Errors only shorten the list.
std::vector<StemmerCode> stemmer_list(Database& db, const std::optional<std::string>& language) {
  std::vector<StemmerCode> codes;
  if (language) {
    if (const StemmerCode code = stemmer_for_language(*language); code != NO_STEMMER) codes.push_back(code);
    // A filter language without a stemmer gives an empty list; the other languages are not tried
    // in its place.
    return codes;
  }
  auto stmt = db.prepare(kTranscriptLanguages);
  if (!stmt) return codes;
  std::vector<std::string> languages;
  while (true) {
    auto row = stmt->step();
    // A failed step ends the reading like the last row does, and the languages read so far are
    // still used.
    if (!row || !*row) break;
    std::string value;
    storage::RowReader in(*stmt);
    in.text(0, value);
    if (!in.error()) languages.push_back(std::move(value));
  }
  // SELECT DISTINCT promises no order; sorting makes the same languages give the same list each
  // time.
  std::sort(languages.begin(), languages.end());
  for (const std::string& value : languages) {
    const StemmerCode code = stemmer_for_language(value);
    // Several language codes may lead to one stemmer, which is listed once.
    if (code != NO_STEMMER && std::find(codes.begin(), codes.end(), code) == codes.end())
      codes.push_back(code);
  }
  return codes;
}

// False only when the full-text index surely holds no match: a query that finds nothing reads no job.
bool matches_anything(Database& db, const std::string& match) {
  auto stmt = db.prepare(kAnyMatch);
  // An error counts as a possible match, so the search goes on to the ranking instead of passing
  // the failure off as an empty result.
  if (!stmt) return true;
  stmt->bind(1, match);
  auto row = stmt->step();
  return !row || *row;
}

// The first query word alone earns the path bonus: "budget" and "plan" give "%budget%". Without
// words the pattern is absent and the SQL grants no bonus.
std::optional<std::string> path_pattern(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  return fmt::format("%{}%", words.front());
}

DbResult<JobBonuses> filtered_jobs(Database& db, const SearchFilter& filter,
                                   const std::vector<std::string>& words, int64_t now_ms) {
  ZTRY(stmt, db.prepare(jobs_statement()));
  ZCHECK(bind_search_filter(stmt, filter));
  ZCHECK(storage::bind_checked(stmt, 10, path_pattern(words)));
  // Raising a negative clock value to 0 first keeps the subtraction from overflowing.
  ZCHECK(storage::bind_checked(stmt, 11, std::max<int64_t>(now_ms, 0) - RECENT_MS));
  JobBonuses jobs;
  while (true) {
    ZTRY(row, stmt.step());
    if (!row) break;
    std::string id;
    JobBonus bonus;
    storage::RowReader in(stmt);
    in.text(0, id);
    in.real(1, bonus.path);
    in.real(2, bonus.recent);
    // One unreadable row fails the whole pass, unlike in stemmer_list: a job left out here would
    // drop its matches unnoticed.
    if (in.error()) return std::unexpected(*in.error());
    jobs.emplace(std::move(id), bonus);
  }
  return jobs;
}

// The hit of a kept match: its chunk and job as they are stored, and its bm25 as the score.
DbResult<SearchHit> read_hit(Statement& stmt, const RankedMatch& candidate, std::string& text) {
  // One prepared statement serves all candidates, so it must be reset before it is bound again.
  stmt.reset();
  ZCHECK(storage::bind_checked(stmt, 1, candidate.rowid));
  ZTRY(row, stmt.step());
  // A match whose chunk or job row is absent becomes an error, which fts_search logs before going
  // on to the next candidate.
  if (!row) return std::unexpected(DbError{SQLITE_DONE, "Query returned no rows"});
  SearchHit hit;
  storage::RowReader in(stmt);
  in.text(0, hit.job_id);
  // The path is read as bytes because a file name need not be valid UTF-8; it is made so when a
  // title or JSON is built from it.
  in.bytes(1, hit.source_path);
  in.opt_int64(2, hit.recorded_at);
  in.int64(3, hit.created_at);
  in.opt_int64(4, hit.duration_ms);
  in.int64(5, hit.start_ms);
  in.int64(6, hit.end_ms);
  in.opt_text(7, hit.speaker);
  // The full chunk text goes to the caller's buffer, since the hit itself carries just the
  // snippet.
  in.text(8, text);
  in.opt_bytes(9, hit.source_name);
  if (in.error()) return std::unexpected(*in.error());
  hit.score = candidate.score;
  return hit;
}

// The characters of a UTF-8 text.
std::u32string chars_of(std::string_view text) {
  std::u32string chars;
  // A character takes at least one byte, so the byte count is enough room.
  chars.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) chars.push_back(util::next_char(text, pos));
  return chars;
}

// The character position of the earliest query word in the lower-cased text.
std::optional<size_t> first_match(std::string_view text, const std::vector<std::string>& query_words) {
  if (query_words.empty()) return std::nullopt;
  const std::u32string lower = chars_of(util::to_lower_unicode(text));
  std::optional<size_t> first;
  for (const std::string& word : query_words) {
    const std::u32string w = chars_of(util::to_lower_unicode(word));
    // Words of one character are passed over, as they would match almost anywhere; a word longer
    // than the text cannot occur in it.
    if (w.size() < 2 || w.size() > lower.size()) continue;
    const size_t at = lower.find(w);
    // The earliest position wins, whatever the order of the words: for "plan" and "budget" in "The
    // budget plan" it is 4, not 11.
    if (at != std::u32string::npos && (!first || at < *first)) first = at;
  }
  return first;
}

Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json optional_json(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// JSON null means the same as a missing key, namely no limit; a value of the wrong type is an
// error.
JsonResult<std::optional<int64_t>> optional_i64(const Json& value) {
  if (value.is_null()) return std::optional<int64_t>{};
  ZTRY(number, util::json_to_i64(value));
  return std::optional<int64_t>(number);
}

JsonResult<std::optional<std::string>> optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  ZTRY(text, util::json_to_string(value));
  return std::optional<std::string>(std::move(text));
}

}  // namespace

// Missing keys keep their defaults and unknown keys are ignored. The first value of a wrong type
// ends the reading with its error, so no half-read filter gets out.
JsonResult<SearchFilter> search_filter_from_json(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct SearchFilter", util::json_type_name(value)));
  }
  SearchFilter filter;
  for (auto [key, field] : {std::pair{"from", &filter.from}, {"to", &filter.to}}) {
    auto found = value.find(key);
    if (found == value.end()) continue;
    ZTRY(read, optional_i64(*found));
    *field = read;
  }
  for (auto [key, field] : {std::pair{"speaker", &filter.speaker},
                            {"folder", &filter.folder},
                            {"language", &filter.language},
                            {"status", &filter.status},
                            {"noteColor", &filter.note_color}}) {
    auto found = value.find(key);
    if (found == value.end()) continue;
    ZTRY(read, optional_string(*found));
    *field = std::move(read);
  }
  if (auto found = value.find("showAll"); found != value.end()) {
    ZTRY(flag, util::json_to_bool(*found));
    filter.show_all = flag;
  }
  return filter;
}

// Both caps rise with show_all. The total limits what rank_matches is asked for, while per_job is
// applied afterwards in fts_search.
SearchCaps search_caps(bool show_all) {
  return show_all ? SearchCaps{50, 500} : SearchCaps{5, 200};
}

// Exactly one separator ends the prefix, so "/rec/a/" and "/rec/a" both give "\rec\a\", which does
// not match a file in "/rec/ab". An empty folder or "/" becomes a lone backslash.
std::string folder_prefix(std::string_view folder) {
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
  std::string prefix(folder);
  std::replace(prefix.begin(), prefix.end(), '/', '\\');
  prefix.push_back('\\');
  return prefix;
}

DbResult<void> bind_search_filter(Statement& stmt, const SearchFilter& filter) {
  // An absent folder must stay absent: folder_prefix would turn an empty text into a backslash,
  // and that is a condition of its own.
  const std::optional<std::string> folder =
      filter.folder ? std::optional<std::string>(folder_prefix(*filter.folder)) : std::nullopt;
  for (auto [index, value] : {std::pair{2, &filter.from}, {3, &filter.to}}) {
    if (auto bound = storage::bind_checked(stmt, index, *value); !bound) return bound;
  }
  // These numbers repeat those written in the SQL conditions; ?1, ?10 and ?11 are left for each
  // statement's own values.
  for (auto [index, value] : {std::pair{4, &filter.speaker},
                              {5, &folder},
                              {6, &filter.language},
                              {7, &filter.status},
                              {8, &filter.note_color}}) {
    if (auto bound = storage::bind_checked(stmt, index, *value); !bound) return bound;
  }
  return {};
}

// The statement that takes these conditions must name jobs j, transcripts t and chunks c, and have
// a WHERE before them, as each begins with AND.
const std::string& search_filter_conditions() {
  static const std::string sql = fmt::format("{}{}{}{}{}", kStatusCondition, kFromCondition, kToCondition,
                                             kSpeakerCondition, kJobConditions);
  return sql;
}

const std::string& filtered_jobs_clause() {
  // "WHERE 1" is there so that each condition can begin with AND. The inner join leaves out jobs
  // without a transcript.
  static const std::string sql = fmt::format(
      "         FROM jobs j\n"
      "         JOIN transcripts t ON t.job_id = j.id\n"
      "         WHERE 1\n"
      "{}{}{}{}",
      kStatusCondition, kFromCondition, kToCondition, kJobConditions);
  return sql;
}

Json search_hit_to_json(const SearchHit& hit) {
  Json out = Json::object();
  out["jobId"] = hit.job_id;
  out["jobTitle"] = hit.job_title;
  // JSON text must be valid UTF-8, which the stored path bytes may not be.
  out["sourcePath"] = util::utf8_lossy(hit.source_path);
  out["recordedAt"] = optional_json(hit.recorded_at);
  out["createdAt"] = hit.created_at;
  out["durationMs"] = optional_json(hit.duration_ms);
  out["startMs"] = hit.start_ms;
  out["endMs"] = hit.end_ms;
  out["speaker"] = optional_json(hit.speaker);
  out["snippet"] = hit.snippet;
  out["score"] = hit.score;
  return out;
}

Json search_results_to_json(const SearchResults& results) {
  Json hits = Json::array();
  for (const SearchHit& hit : results.hits) hits.push_back(search_hit_to_json(hit));
  Json out = Json::object();
  // The total may be larger than the number of hits listed.
  out["total"] = results.total;
  out["hits"] = std::move(hits);
  out["indexed"] = results.counts.indexed;
  out["totalJobs"] = results.counts.total;
  out["indexing"] = results.counts.indexing;
  return out;
}

DbResult<IndexStatus> index_counts(Database& db) {
  ZTRY(stmt, db.prepare(kIndexCounts));
  ZTRY(row, stmt.step());
  if (!row) return std::unexpected(DbError{SQLITE_DONE, "Query returned no rows"});
  IndexStatus status;
  storage::RowReader in(stmt);
  in.int64(0, status.total);
  in.int64(1, status.indexed);
  if (in.error()) return std::unexpected(*in.error());
  // Whether indexing is under way comes from a flag in this process, not from the database, so it
  // does not belong to the snapshot.
  status.indexing = search_indexing.load();
  return status;
}

std::string job_title(std::string_view source_path, const std::optional<std::string>& source_name) {
  // A stored source name goes before the name taken from the path; when neither gives a name, the
  // whole path is the title.
  const std::optional<std::string_view> name =
      source_name ? std::optional<std::string_view>(*source_name) : storage::file_name_of(source_path);
  if (!name) return util::utf8_lossy(source_path);
  const size_t dot = name->rfind('.');
  // Only the last extension goes: "talk.final.mp3" becomes "talk.final". A leading dot starts a
  // name and no extension, so ".notes" stays whole.
  if (dot == std::string_view::npos || dot == 0) return util::utf8_lossy(*name);
  return util::utf8_lossy(name->substr(0, dot));
}

std::string snippet(std::string_view text, const std::vector<std::string>& query_words) {
  // Byte offsets of the characters, and the text's end after them.
  std::vector<size_t> starts;
  starts.reserve(text.size() + 1);
  for (size_t pos = 0; pos < text.size(); util::next_char(text, pos)) starts.push_back(pos);
  const size_t n = starts.size();
  // The extra entry lets starts[end] be read when the window reaches the end of the text (end ==
  // n).
  starts.push_back(text.size());
  if (n == 0) return {};

  size_t start = 0;
  // Without a match in the text, the snippet is its beginning.
  size_t end = std::min(n, SNIPPET_CHARS);
  if (const auto p = first_match(text, query_words)) {
    // Positions come from the lower-cased text, which can be longer than the text (U+0130): clamp.
    start = *p >= SNIPPET_BEFORE ? *p - SNIPPET_BEFORE : 0;
    // For a match at character 200 of 1000 the window runs from 120 to 420 and gets an ellipsis on
    // both sides; for one at 30 it runs from 0 to 250 with an ellipsis at the end.
    end = std::min(*p + SNIPPET_FROM, n);
    start = std::min(start, end);
  }
  std::string out;
  if (start > 0) out.append(ELLIPSIS);
  // Cutting at character starts never splits a UTF-8 sequence.
  out.append(text.substr(starts[start], starts[end] - starts[start]));
  if (end < n) out.append(ELLIPSIS);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return std::string(util::trim_unicode(out));
}

DbResult<SearchResults> fts_search(Database& db, std::string_view query, const SearchFilter& filter,
                                   int64_t now_ms) {
  // One snapshot for every pass; a search only reads, so the transaction is never committed.
  auto snapshot = storage::Transaction::begin(db);

  SearchResults results;
  // Read before the query is looked at, so that even a result without hits reports the state of
  // the index.
  ZTRY(counts, index_counts(db));
  results.counts = counts;

  const std::vector<QueryTerm> terms = parse_query_terms(query);
  const std::vector<std::string> words = query_words(terms);
  const std::string match = match_expression(terms, stemmer_list(db, filter.language));
  // A query that leaves nothing to match is no error: it gives the counts and no hits.
  if (match.empty()) return results;

  ZTRY(hit_row, db.prepare(kHitRow));
  if (!matches_anything(db, match)) return results;
  // The ranked matches point at the ids of `jobs`, which therefore lives to the end of the search.
  const SearchCaps caps = search_caps(filter.show_all);
  auto jobs = filtered_jobs(db, filter, words, now_ms);
  // A failure to read the jobs is carried over as a ranking failure, so that one branch below logs
  // both.
  auto ranking = jobs ? rank_matches(db, match, filter.speaker, *jobs, caps.total)
                      : DbResult<MatchRanking>(std::unexpected(jobs.error()));
  if (!ranking) {
    log().warn("query failed: {}", storage::db_error_text(ranking.error()));
    return results;
  }

  std::unordered_map<std::string_view, size_t> per_job;
  std::string text;
  for (const RankedMatch& candidate : ranking->best) {
    // The keys are views of the ids held by jobs, so no id is copied. A job seen for the first
    // time starts at 0.
    size_t& kept = per_job[*candidate.job_id];
    // Candidates are taken in ranking order, so the ones a job loses to its cap are those ranked
    // behind its kept ones.
    if (kept >= caps.per_job) continue;
    // Counted before the row is read: a hit that fails to read still uses up one of its job's
    // places.
    ++kept;
    auto hit = read_hit(hit_row, candidate, text);
    if (!hit) {
      log().warn("cannot read hit: {}", storage::db_error_text(hit.error()));
      continue;
    }
    hit->job_title = job_title(hit->source_path, hit->source_name);
    hit->snippet = snippet(text, words);
    results.hits.push_back(std::move(*hit));
  }
  // The count comes from the ranking and is not lowered by the per-job cap; the maximum keeps it
  // from falling below the hits returned.
  results.total = std::max<uint64_t>(ranking->count, results.hits.size());
  return results;
}

}  // namespace zaltrin::search
