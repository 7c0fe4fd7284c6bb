// The schema of zlt.db, as an ordered list of migrations. Migration N moves user_version from N-1 to N.
// Never change a migration that has shipped: add a new one.
#include <array>
#include <string>

#include "storage/db/database.h"

namespace zaltrin::storage {
namespace {

// Created by migration 16 and created again, empty, by migration 17.
constexpr std::string_view kChunkVectorsTable = R"(CREATE TABLE chunk_vectors (
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  chunk_idx INTEGER NOT NULL,
  window_idx INTEGER NOT NULL,
  model TEXT NOT NULL,
  dims INTEGER NOT NULL,
  vector BLOB NOT NULL,
  PRIMARY KEY (job_id, chunk_idx, window_idx, model)
);)";

const std::array<std::string, SCHEMA_VERSION> kMigrations = [] {
  std::array<std::string, SCHEMA_VERSION> list = {
      // 1
      R"(CREATE TABLE jobs (
  id TEXT PRIMARY KEY,
  source_path TEXT NOT NULL,
  file_hash TEXT,
  size_bytes INTEGER NOT NULL,
  duration_ms INTEGER,
  status TEXT NOT NULL,
  stage TEXT,
  progress REAL NOT NULL DEFAULT 0,
  priority INTEGER NOT NULL DEFAULT 0,
  error_message TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  language TEXT,
  created_at INTEGER NOT NULL,
  started_at INTEGER,
  finished_at INTEGER
);
CREATE INDEX jobs_status ON jobs(status, priority DESC, created_at);)",
      // 2
      R"(CREATE TABLE transcripts (
  job_id TEXT PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,
  language TEXT,
  segments_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);)",
      // 3
      R"(ALTER TABLE jobs ADD COLUMN sample_rate INTEGER;
ALTER TABLE jobs ADD COLUMN channels INTEGER;
ALTER TABLE jobs ADD COLUMN bits_per_sample INTEGER;
ALTER TABLE jobs ADD COLUMN error_code TEXT;)",
      // 4
      R"(CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);)",
      // 5
      R"(ALTER TABLE jobs ADD COLUMN stage_started_at INTEGER;)",
      // 6
      R"(CREATE TABLE summaries (
  job_id TEXT PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);)",
      // 7
      R"(ALTER TABLE jobs ADD COLUMN preset_id TEXT;
CREATE TABLE summary_presets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  instruction TEXT NOT NULL,
  sort INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);)",
      // 8
      R"(ALTER TABLE jobs ADD COLUMN position_ms INTEGER NOT NULL DEFAULT 0;)",
      // 9
      R"(ALTER TABLE jobs ADD COLUMN speaker_count INTEGER;)",
      // 10
      R"(CREATE TABLE watched_files (
  path TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  seen_at INTEGER NOT NULL,
  added_at INTEGER
);)",
      // 11
      R"(CREATE TABLE watched_folders (
  path TEXT PRIMARY KEY,
  recursive INTEGER NOT NULL DEFAULT 0,
  initialized_at INTEGER NOT NULL
);)",
      // 12
      R"(ALTER TABLE jobs ADD COLUMN waveform BLOB;)",
      // 13
      R"(ALTER TABLE jobs ADD COLUMN note TEXT;
ALTER TABLE jobs ADD COLUMN note_color TEXT;)",
      // 14
      R"(ALTER TABLE jobs ADD COLUMN recorded_at INTEGER;)",
      // 15
      R"(CREATE TABLE chunks (
  id TEXT PRIMARY KEY,
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  speaker TEXT,
  text TEXT NOT NULL,
  text_stem TEXT NOT NULL
);
CREATE UNIQUE INDEX chunks_job_idx ON chunks(job_id, idx);
CREATE VIRTUAL TABLE chunks_fts USING fts5(
  text_stem,
  content='chunks',
  content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER chunks_ai AFTER INSERT ON chunks BEGIN
  INSERT INTO chunks_fts(rowid, text_stem) VALUES (new.rowid, new.text_stem);
END;
CREATE TRIGGER chunks_ad AFTER DELETE ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text_stem)
  VALUES ('delete', old.rowid, old.text_stem);
END;
CREATE TRIGGER chunks_au AFTER UPDATE ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text_stem)
  VALUES ('delete', old.rowid, old.text_stem);
  INSERT INTO chunks_fts(rowid, text_stem) VALUES (new.rowid, new.text_stem);
END;)",
      // 16
      std::string(kChunkVectorsTable),
      // 17: filled in below
      {},
      // 18
      R"(CREATE TABLE IF NOT EXISTS stage_metrics (
  key TEXT PRIMARY KEY,
  rtf REAL NOT NULL,
  samples INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL
);)",
      // 19: a random stamp per model and recording, renewed by every change to that recording's
      // vectors from any connection, so a copy of the vectors in memory knows what to read again. A row
      // exists exactly while the recording has vectors of the model.
      R"(CREATE TABLE vector_stamps (
  model TEXT NOT NULL,
  job_id TEXT NOT NULL,
  stamp INTEGER NOT NULL,
  PRIMARY KEY (model, job_id)
) WITHOUT ROWID;
INSERT INTO vector_stamps (model, job_id, stamp)
  SELECT model, job_id, random() FROM chunk_vectors GROUP BY model, job_id;
CREATE TRIGGER chunk_vectors_stamp_ai AFTER INSERT ON chunk_vectors BEGIN
  INSERT INTO vector_stamps (model, job_id, stamp) VALUES (new.model, new.job_id, random())
    ON CONFLICT (model, job_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER chunk_vectors_stamp_ad AFTER DELETE ON chunk_vectors BEGIN
  DELETE FROM vector_stamps WHERE model = old.model AND job_id = old.job_id;
  INSERT INTO vector_stamps (model, job_id, stamp)
    SELECT old.model, old.job_id, random()
    WHERE EXISTS (SELECT 1 FROM chunk_vectors WHERE job_id = old.job_id AND model = old.model);
END;
CREATE TRIGGER chunk_vectors_stamp_au AFTER UPDATE ON chunk_vectors BEGIN
  DELETE FROM vector_stamps WHERE model = old.model AND job_id = old.job_id;
  INSERT INTO vector_stamps (model, job_id, stamp)
    SELECT old.model, old.job_id, random()
    WHERE EXISTS (SELECT 1 FROM chunk_vectors WHERE job_id = old.job_id AND model = old.model);
  INSERT INTO vector_stamps (model, job_id, stamp) VALUES (new.model, new.job_id, random())
    ON CONFLICT (model, job_id) DO UPDATE SET stamp = excluded.stamp;
END;)",
      // 20: the chunks of one speaker are found without reading the chunks.
      R"(CREATE INDEX chunks_speaker ON chunks(speaker, job_id, idx);)",
      // 21: the counts of the full-text index, kept by triggers so that a search need not count them:
      // `total` the transcripts whose segments_json is neither "[]" nor empty, `indexed` the recordings
      // that have chunks. The transcripts' languages are listed without reading the transcripts.
      R"(CREATE TABLE index_counts (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  total INTEGER NOT NULL,
  indexed INTEGER NOT NULL
);
INSERT INTO index_counts (id, total, indexed) VALUES (1,
  (SELECT COUNT(*) FROM transcripts WHERE segments_json NOT IN ('[]', '')),
  (SELECT COUNT(DISTINCT job_id) FROM chunks));
CREATE TRIGGER transcripts_count_ai AFTER INSERT ON transcripts
  WHEN new.segments_json NOT IN ('[]', '')
BEGIN
  UPDATE index_counts SET total = total + 1;
END;
CREATE TRIGGER transcripts_count_ad AFTER DELETE ON transcripts
  WHEN old.segments_json NOT IN ('[]', '')
BEGIN
  UPDATE index_counts SET total = total - 1;
END;
CREATE TRIGGER transcripts_count_au AFTER UPDATE OF segments_json ON transcripts
  WHEN (old.segments_json NOT IN ('[]', '')) IS NOT (new.segments_json NOT IN ('[]', ''))
BEGIN
  UPDATE index_counts SET total = total + CASE WHEN new.segments_json NOT IN ('[]', '') THEN 1 ELSE -1 END;
END;
CREATE TRIGGER chunks_count_ai AFTER INSERT ON chunks
  WHEN NOT EXISTS (SELECT 1 FROM chunks WHERE job_id = new.job_id AND rowid <> new.rowid)
BEGIN
  UPDATE index_counts SET indexed = indexed + 1;
END;
CREATE TRIGGER chunks_count_ad AFTER DELETE ON chunks
  WHEN NOT EXISTS (SELECT 1 FROM chunks WHERE job_id = old.job_id)
BEGIN
  UPDATE index_counts SET indexed = indexed - 1;
END;
CREATE TRIGGER chunks_count_au AFTER UPDATE OF job_id ON chunks
  WHEN old.job_id IS NOT new.job_id
BEGIN
  UPDATE index_counts SET indexed = indexed
    + (NOT EXISTS (SELECT 1 FROM chunks WHERE job_id = new.job_id AND rowid <> new.rowid))
    - (NOT EXISTS (SELECT 1 FROM chunks WHERE job_id = old.job_id));
END;
CREATE INDEX transcripts_language ON transcripts(language);)",
      // 22: the copy that a watched folder's own import made of a file, so that its source is deleted only
      // for that copy.
      R"(ALTER TABLE watched_files ADD COLUMN copy_path TEXT;)",
      // 23: a summary on request marks the job with its state before the summary, which the start-up repair
      // puts back when the process ended during the summary.
      R"(ALTER TABLE jobs ADD COLUMN summary_status_before TEXT;
ALTER TABLE jobs ADD COLUMN summary_progress_before REAL;)",
      // 24: the transcript was stored by the job's current run, so that a run cut short after it (a crash,
      // a stop, a cancel) resumes after it; a fresh run of the job clears it. Older transcripts have 0.
      R"(ALTER TABLE transcripts ADD COLUMN from_current_run INTEGER NOT NULL DEFAULT 0;)",
      // 25: the import asks, for every file, whether a job has its path; without an index each question
      // reads the whole table.
      R"(CREATE INDEX jobs_source_path ON jobs(source_path);)",
      // 26: the inode of the file a job's path led to when the job was added (0 when it led to none), so that
      // a watched recording that a job reaches under another name (a link, a second mount) is found through
      // an index; and the recordings set aside while they are removed, each written down before it is moved,
      // so that a start puts back exactly those.
      R"(ALTER TABLE jobs ADD COLUMN source_inode INTEGER;
CREATE INDEX jobs_source_inode ON jobs(source_inode);
CREATE TABLE sources_set_aside (
  aside_path TEXT PRIMARY KEY,
  source_path TEXT NOT NULL,
  set_at INTEGER NOT NULL
);)",
      // 27: the recording's own file name, for a job whose copy bears another form of it because the storage
      // folder's file system refused the name (NULL for every other job: its name is its path's).
      R"(ALTER TABLE jobs ADD COLUMN source_name TEXT;)",
      // 28: when the user last changed the job's transcript (its text or its speakers; NULL while it is as
      // recognised), and on its summary the value that mark had when the summary read the transcript, so
      // that a summary made before the latest change is known.
      R"(ALTER TABLE jobs ADD COLUMN edited_at INTEGER;
ALTER TABLE summaries ADD COLUMN edited_at INTEGER;)",
      // 29: the storage folder's mark, remembered with the folder's path, so that only the folder holding
      // that text is taken for the storage folder (not a drive's empty mount point, nor a copy elsewhere).
      R"(CREATE TABLE storage_marks (
  folder TEXT PRIMARY KEY,
  mark TEXT NOT NULL
);)",
      // 30: a recording set aside while it is removed keeps its copy, so that a start finishes a removal
      // whose copy holds it, and the inode of its folder, so that a card away at the start keeps its
      // intents until it is back.
      R"(ALTER TABLE sources_set_aside ADD COLUMN copy_path TEXT;
ALTER TABLE sources_set_aside ADD COLUMN folder_inode INTEGER;)",
      // 31: the digest of the job's recording as it was added (its size and sampled bytes), so that the
      // recording is known again at another path; NULL until it is read.
      R"(ALTER TABLE jobs ADD COLUMN sample_digest INTEGER;)",
      // 32: the file system the storage folder was on when its mark was remembered, so that a folder without
      // the mark on another file system (its drive's mount point standing bare) is known for what it is.
      R"(ALTER TABLE storage_marks ADD COLUMN file_system TEXT;)",
      // 33: the segments a running recognition has printed so far (not the transcript: neither searched nor
      // exported), with the engine, model and language that made them, so that a run cut short goes on
      // after the last of them when the same recogniser takes the job up again.
      R"(CREATE TABLE partial_runs (
  job_id TEXT PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,
  engine TEXT NOT NULL,
  model TEXT NOT NULL,
  language TEXT NOT NULL
);
CREATE TABLE partial_segments (
  job_id TEXT NOT NULL REFERENCES partial_runs(job_id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (job_id, seq)
) WITHOUT ROWID;)",
      // 34: a transcript in parts, each a run of its segments, so that a correction rewrites only the parts
      // it changes: the first stays in transcripts.segments_json, the others are here in order of `part`.
      R"(CREATE TABLE transcript_parts (
  job_id TEXT NOT NULL REFERENCES transcripts(job_id) ON DELETE CASCADE,
  part INTEGER NOT NULL,
  segments_json TEXT NOT NULL,
  PRIMARY KEY (job_id, part)
);)",

      // 35: the recognition a job asked for in place of the settings (a terminal command's --language and
      // --model); NULL: the settings' value when the job runs.
      R"(ALTER TABLE jobs ADD COLUMN recognition_language TEXT;
ALTER TABLE jobs ADD COLUMN recognition_model TEXT;)",
      // 36: how many segments each part of a transcript holds (none when its text is no JSON), kept by
      // triggers, so that a correction of some segments finds their parts without reading the others.
      R"(CREATE TABLE transcript_part_sizes (
  job_id TEXT NOT NULL REFERENCES transcripts(job_id) ON DELETE CASCADE,
  part INTEGER NOT NULL,
  segments INTEGER,
  PRIMARY KEY (job_id, part)
) WITHOUT ROWID;
INSERT INTO transcript_part_sizes (job_id, part, segments)
  SELECT job_id, 0, CASE WHEN json_valid(segments_json) THEN json_array_length(segments_json) END
    FROM transcripts;
INSERT INTO transcript_part_sizes (job_id, part, segments)
  SELECT job_id, part, CASE WHEN json_valid(segments_json) THEN json_array_length(segments_json) END
    FROM transcript_parts WHERE job_id IN (SELECT job_id FROM transcripts);
CREATE TRIGGER transcript_part_sizes_head_ai AFTER INSERT ON transcripts BEGIN
  DELETE FROM transcript_part_sizes WHERE job_id = new.job_id AND part = 0;
  INSERT INTO transcript_part_sizes (job_id, part, segments) VALUES (new.job_id, 0,
    CASE WHEN json_valid(new.segments_json) THEN json_array_length(new.segments_json) END);
END;
CREATE TRIGGER transcript_part_sizes_head_au AFTER UPDATE OF segments_json ON transcripts BEGIN
  DELETE FROM transcript_part_sizes WHERE job_id = new.job_id AND part = 0;
  INSERT INTO transcript_part_sizes (job_id, part, segments) VALUES (new.job_id, 0,
    CASE WHEN json_valid(new.segments_json) THEN json_array_length(new.segments_json) END);
END;
CREATE TRIGGER transcript_part_sizes_ai AFTER INSERT ON transcript_parts BEGIN
  DELETE FROM transcript_part_sizes WHERE job_id = new.job_id AND part = new.part;
  INSERT INTO transcript_part_sizes (job_id, part, segments) VALUES (new.job_id, new.part,
    CASE WHEN json_valid(new.segments_json) THEN json_array_length(new.segments_json) END);
END;
CREATE TRIGGER transcript_part_sizes_au AFTER UPDATE ON transcript_parts BEGIN
  DELETE FROM transcript_part_sizes WHERE job_id = old.job_id AND part = old.part;
  DELETE FROM transcript_part_sizes WHERE job_id = new.job_id AND part = new.part;
  INSERT INTO transcript_part_sizes (job_id, part, segments) VALUES (new.job_id, new.part,
    CASE WHEN json_valid(new.segments_json) THEN json_array_length(new.segments_json) END);
END;
CREATE TRIGGER transcript_part_sizes_ad AFTER DELETE ON transcript_parts BEGIN
  DELETE FROM transcript_part_sizes WHERE job_id = old.job_id AND part = old.part;
END;)",
  };
  list[16] = "DROP TABLE IF EXISTS chunk_vectors;\n" + std::string(kChunkVectorsTable);
  return list;
}();

}  // namespace

std::span<const std::string> migrations() {
  return kMigrations;
}

}  // namespace zaltrin::storage
