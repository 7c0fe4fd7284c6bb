#include "search/ranking.h"

#include <algorithm>

#include "search/index.h"
#include "util/log.h"
#include "util/try.h"

namespace zaltrin::search {
namespace {

using storage::Database;
using storage::DbResult;
using storage::Statement;

// Every match with its bm25.
constexpr std::string_view kMatches =
    "SELECT rowid, bm25(chunks_fts) FROM chunks_fts WHERE chunks_fts MATCH ?1";
// Every match of the speaker ?4 with its job and bm25. The matches lead (CROSS JOIN keeps the order):
// from the chunks of the speaker, each would be a lookup in the full-text index.
constexpr std::string_view kSpeakerMatches =
    "SELECT c.rowid, bm25(chunks_fts), c.job_id\n"
    "         FROM chunks_fts\n"
    "         CROSS JOIN chunks c ON c.rowid = chunks_fts.rowid\n"
    "         WHERE chunks_fts MATCH ?1\n"
    "           AND c.speaker = ?4";
constexpr std::string_view kChunkJob = "SELECT job_id FROM chunks WHERE rowid = ?1";
constexpr std::string_view kJobChunks = "SELECT rowid FROM chunks WHERE job_id = ?1";
// The distinct jobs that own chunks, one index seek each.
constexpr std::string_view kChunkOwners =
    "WITH RECURSIVE ids(id) AS (\n"
    "  SELECT MIN(job_id) FROM chunks\n"
    "  UNION ALL\n"
    "  SELECT (SELECT MIN(job_id) FROM chunks WHERE job_id > ids.id) FROM ids WHERE ids.id IS NOT NULL)\n"
    "SELECT id FROM ids WHERE id IS NOT NULL";

// Rounding of the rank's two additions stays far below this.
constexpr double kRankMargin = 1e-9;

std::string_view column_text(const Statement& stmt, int col) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), col));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(stmt.handle(), col))};
}

bool ranks_before(const RankedMatch& a, const RankedMatch& b) {
  return a.rank < b.rank || (a.rank == b.rank && a.rowid < b.rowid);
}

// The best `keep` matches offered, on a max-heap whose top is the worst of them.
class BestMatches {
 public:
  explicit BestMatches(size_t keep) : keep_(keep) { heap_.reserve(keep + 1); }

  // Whether a match whose rank cannot be below `lowest_rank` might still be kept.
  bool may_keep(double lowest_rank) const { return heap_.size() < keep_ || lowest_rank < heap_.front().rank; }

  void offer(const RankedMatch& match) {
    if (keep_ == 0 || (heap_.size() == keep_ && !ranks_before(match, heap_.front()))) return;
    heap_.push_back(match);
    std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    if (heap_.size() > keep_) {
      std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
      heap_.pop_back();
    }
  }

  std::vector<RankedMatch> take_in_order() {
    std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
    return std::move(heap_);
  }

 private:
  size_t keep_;
  std::vector<RankedMatch> heap_;
};

// The distinct jobs that own chunks, in id order, one index seek each.
DbResult<std::vector<std::string>> chunk_owners(Database& db) {
  ZTRY(stmt, db.prepare(kChunkOwners));
  std::vector<std::string> owners;
  while (true) {
    ZTRY(row, stmt.step());
    if (!row) break;
    owners.emplace_back(column_text(stmt, 0));
  }
  return owners;
}

// Which chunks belong to the filtered jobs, told by rowid: the sorted rowids of the chunks of the side
// with fewer jobs, the filtered jobs or the other jobs that own chunks.
struct ChunkMembership {
  bool listed_are_members = false;
  std::vector<int64_t> rowids;

  bool contains(int64_t rowid) const {
    return std::binary_search(rowids.begin(), rowids.end(), rowid) == listed_are_members;
  }
};

DbResult<ChunkMembership> chunk_membership(Database& db, const JobBonuses& jobs,
                                           const std::vector<std::string>& owners) {
  std::vector<std::string_view> members;
  std::vector<std::string_view> others;
  for (const std::string& id : owners) (jobs.contains(id) ? members : others).push_back(id);
  ChunkMembership membership;
  membership.listed_are_members = members.size() < others.size();
  ZTRY(chunks, db.prepare(kJobChunks));
  for (std::string_view id : membership.listed_are_members ? members : others) {
    chunks.reset();
    ZCHECK(storage::bind_checked(chunks, 1, std::string(id)));
    while (true) {
      ZTRY(row, chunks.step());
      if (!row) break;
      membership.rowids.push_back(chunks.get_int64(0));
    }
  }
  std::sort(membership.rowids.begin(), membership.rowids.end());
  return membership;
}

// The largest bonus of any filtered job, as the least it can add to bm25.
double lowest_bonus(const JobBonuses& jobs) {
  double lowest = 0;
  for (const auto& [id, bonus] : jobs) lowest = std::min(lowest, bonus.path + bonus.recent);
  return lowest;
}

// Calls on_match(rowid, bm25) for every row of a match statement (rowid and bm25 its first two columns).
// A failing first step is returned; a later one is logged and ends the walk with what was gathered.
template <class OnMatch>
DbResult<void> walk_matches(Statement& matches, OnMatch on_match) {
  for (bool first = true;; first = false) {
    auto row = matches.step();
    if (!row && first) return std::unexpected(row.error());
    if (!row) {
      util::logger(SEARCH_LOG_TARGET).warn("cannot read hit: {}", storage::db_error_text(row.error()));
      return {};
    }
    if (!*row) return {};
    if (auto done = on_match(matches.get_int64(0), matches.get_double(1)); !done) return done;
  }
}

RankedMatch ranked(double score, int64_t rowid, JobBonuses::const_iterator job) {
  return {(score + job->second.path) + job->second.recent, score, rowid, &job->first};
}

DbResult<MatchRanking> rank_by_rowid(Database& db, const std::string& match, const JobBonuses& jobs,
                                     size_t keep) {
  ZTRY(owners, chunk_owners(db));
  ZTRY(membership, chunk_membership(db, jobs, owners));
  ZTRY(matches, db.prepare(kMatches));
  ZTRY(chunk_job, db.prepare(kChunkJob));
  ZCHECK(storage::bind_checked(matches, 1, match));

  const double bonus_floor = lowest_bonus(jobs) - kRankMargin;
  MatchRanking ranking;
  BestMatches best(keep);
  auto walked = walk_matches(matches, [&](int64_t rowid, double score) -> DbResult<void> {
    if (!membership.contains(rowid)) return {};
    ++ranking.count;
    if (!best.may_keep(score + bonus_floor)) return {};
    chunk_job.reset();
    if (auto bound = storage::bind_checked(chunk_job, 1, rowid); !bound) return bound;
    ZTRY(owner, chunk_job.step());
    const auto job = owner ? jobs.find(column_text(chunk_job, 0)) : jobs.end();
    if (job == jobs.end()) {
      --ranking.count;  // the chunks changed under a search that could not hold one snapshot
      return {};
    }
    best.offer(ranked(score, rowid, job));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  ranking.best = best.take_in_order();
  return ranking;
}

DbResult<MatchRanking> rank_by_chunk_row(Database& db, const std::string& match, const std::string& speaker,
                                         const JobBonuses& jobs, size_t keep) {
  ZTRY(matches, db.prepare(kSpeakerMatches));
  ZCHECK(storage::bind_checked(matches, 1, match));
  ZCHECK(storage::bind_checked(matches, 4, speaker));

  MatchRanking ranking;
  BestMatches best(keep);
  auto walked = walk_matches(matches, [&](int64_t rowid, double score) -> DbResult<void> {
    const auto job = jobs.find(column_text(matches, 2));
    if (job == jobs.end()) return {};
    ++ranking.count;
    best.offer(ranked(score, rowid, job));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  ranking.best = best.take_in_order();
  return ranking;
}

}  // namespace

DbResult<MatchRanking> rank_matches(Database& db, const std::string& match,
                                    const std::optional<std::string>& speaker, const JobBonuses& jobs,
                                    size_t keep) {
  if (speaker) return rank_by_chunk_row(db, match, *speaker, jobs, keep);
  return rank_by_rowid(db, match, jobs, keep);
}

}  // namespace zaltrin::search
