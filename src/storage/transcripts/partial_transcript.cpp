/*
 * Keeps the text of an unfinished recognition as one row naming the recogniser and numbered
 * segment rows. A run starts with begin_partial_run, which either hands back the stored segments
 * or clears them and records the new recogniser; store_partial_segments then writes from a given
 * number on.
 */
#include "storage/transcripts/partial_transcript.h"

#include "util/try.h"

namespace zaltrin::storage {

DbResult<std::vector<Segment>> begin_partial_run(Database& db, std::string_view job_id,
                                                 const PartialRecogniser& recogniser) {
  // It reads, then writes: the write lock is taken first, so that another connection's commit between the
  // two cannot refuse the write at once.
  ZTRY(transaction, Transaction::begin_writing(db));
  ZTRY(stmt, db.prepare("SELECT engine, model, language FROM partial_runs WHERE job_id = ?1"));
  stmt.bind(1, job_id);
  ZTRY(row, stmt.step());
  // The columns are read only when a row was found. All three must match, so a change of language
  // alone discards the stored text.
  const bool same =
      row && PartialRecogniser{stmt.get_text(0), stmt.get_text(1), stmt.get_text(2)} == recogniser;
  // Lets the SELECT go before the commit; an unfinished read would stay open past it.
  stmt = Statement();
  std::vector<Segment> kept;
  if (same) {
    ZTRY(segments, load_partial_segments(db, job_id));
    kept = std::move(segments);
  } else {
    ZCHECK(drop_partial_transcript(db, job_id));
    ZCHECK(db.execute("INSERT INTO partial_runs (job_id, engine, model, language) VALUES (?1, ?2, ?3, ?4)",
                      job_id, recogniser.engine, recogniser.model, recogniser.language));
  }
  ZCHECK(transaction.commit());
  return kept;
}

DbResult<void> store_partial_segments(Database& db, std::string_view job_id, int64_t first_seq,
                                      const std::vector<Segment>& segments) {
  ZTRY(transaction, Transaction::begin(db));
  // With 0 to 9 stored and first_seq 7, rows 7, 8 and 9 go first, so none outlives a shorter new
  // list. An empty list just cuts the tail.
  ZCHECK(db.execute("DELETE FROM partial_segments WHERE job_id = ?1 AND seq >= ?2", job_id, first_seq));
  ZTRY(insert, db.prepare("INSERT INTO partial_segments (job_id, seq, start_ms, end_ms, text)\n"
                          "         VALUES (?1, ?2, ?3, ?4, ?5)"));
  int64_t seq = first_seq;
  for (const auto& segment : segments) {
    insert.reset();
    insert.bind_all(job_id, seq++, segment.start_ms, segment.end_ms, segment.text);
    ZCHECK(insert.run());
  }
  insert = Statement();
  return transaction.commit();
}

DbResult<std::vector<Segment>> load_partial_segments(Database& db, std::string_view job_id) {
  ZTRY(stmt,
       db.prepare("SELECT start_ms, end_ms, text FROM partial_segments WHERE job_id = ?1 ORDER BY seq"));
  stmt.bind(1, job_id);
  std::vector<Segment> segments;
  for (;;) {
    ZTRY(row, stmt.step());
    if (!row) break;
    // The table has no speaker column, so a speaker given to store_partial_segments does not come
    // back.
    segments.push_back(Segment{stmt.get_int64(0), stmt.get_int64(1), stmt.get_text(2), std::nullopt});
  }
  return segments;
}

DbResult<void> drop_partial_transcript(Database& db, std::string_view job_id) {
  ZCHECK(db.execute("DELETE FROM partial_segments WHERE job_id = ?1", job_id));
  ZCHECK(db.execute("DELETE FROM partial_runs WHERE job_id = ?1", job_id));
  return {};
}

}  // namespace zaltrin::storage
