/*
 * Holds fixed inputs, built afresh on each call, and the lookup of expected output files under the
 * test sources.
 */
#pragma once
// The worked example the export tests share: one job with a summary and two paragraphs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/db/job.h"
#include "storage/transcripts/segment.h"
#include "summarize/summary.h"
#include "support/build_paths.h"

namespace zaltrin::exports::test {

inline constexpr int64_t MARCH_7_2024_MS = 1709800000000;  // 2024-03-07 08:26:40 UTC

inline storage::Job interview_job() {
  storage::Job job;
  job.id = "job-1";
  job.source_path = "/rec/Interview 3.m4a";
  job.created_at = MARCH_7_2024_MS;
  job.duration_ms = 307000;
  job.sample_rate = 44100;
  job.bits_per_sample = 16;
  job.channels = 2;
  return job;
}

inline summarize::Summary budget_summary() {
  return {"Budget agreed", "We discussed the budget.", {"Cost", "Timing"}, {"Anna", "Boris"}, {}};
}

// The second paragraph starts 10.5 s after the first ends, so the two never share a cue. One
// speaker is a numbered label, shown as "Speaker 1", the other a given name, shown as it stands.
inline std::vector<storage::Segment> two_paragraphs() {
  return {{0, 2000, "Hello.", "speaker_00"}, {12500, 13500, "Hi.", "Anna"}};
}

// tests/export/golden/<name>
inline std::filesystem::path golden(const std::string& name) {
  return zaltrin::test::tests_source_dir() / "export" / "golden" / name;
}

}  // namespace zaltrin::exports::test
