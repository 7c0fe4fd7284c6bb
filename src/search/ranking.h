#pragma once
// Ranking the matches of the archive word search. Every match of the MATCH expression whose chunk
// belongs to one of the filtered jobs (and has the filter's speaker, when one is given) is counted, and
// the best `keep` of them are kept by rank key: bm25 plus the job's bonuses, added in the order
// (bm25 + path) + recent, lower first; equal keys by rowid.
//
// bm25 comes from the full-text index for every match. What a match's chunk row would add is read
// only when needed: without a speaker filter the chunks of the filtered jobs are told by rowid (the
// rowids of the smaller side, filtered jobs or the other jobs that own chunks, are listed once), and a
// match's job is looked up only when it could still enter the best `keep`, given the largest bonus any
// filtered job has. With a speaker filter each match is joined with its chunk.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/db/database.h"

namespace zaltrin::search {

// The ranking bonuses of a job that passes the filter.
struct JobBonus {
  double path = 0;    // -1.0 when the path holds the first query word
  double recent = 0;  // -0.25 when recorded within the last 90 days
};

// Finds job ids by string_view, without making a string of each match's id.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using JobBonuses = std::unordered_map<std::string, JobBonus, TextHash, std::equal_to<>>;

// A match kept for the hits.
struct RankedMatch {
  double rank = 0;
  double score = 0;  // bm25
  int64_t rowid = 0;
  const std::string* job_id = nullptr;  // a key of the JobBonuses, which outlive the ranking
};

struct MatchRanking {
  uint64_t count = 0;             // every match that passes the filter
  std::vector<RankedMatch> best;  // at most `keep`, in ranking order
};

// Ranks the matches of `match` in the filtered jobs. Runs on the caller's connection, which should hold
// one read transaction for the call so that the index and the chunks are read in one state. A failing
// step after the first ends the walk with what was gathered (logged); any other failure is returned.
[[nodiscard]] storage::DbResult<MatchRanking> rank_matches(storage::Database& db, const std::string& match,
                                                           const std::optional<std::string>& speaker,
                                                           const JobBonuses& jobs, size_t keep);

}  // namespace zaltrin::search
