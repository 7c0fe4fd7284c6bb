// Changes to a large transcript: replace_in_transcript against rename_speaker on one transcript of
// 50,000 segments (about 90 hours of speech), both through the shared connection as the window's
// commands run them, each storing the transcript and rebuilding the job's chunks. Prints the median of
// each, and the ratio (the goal: a replace within twice a rename). A change and the undo of it alternate,
// so every run works on the same text.
//
//   bench_transcript_edit [segments=50000] [runs=7]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/speaker_commands.h"
#include "commands/text_commands.h"
#include "core/app_state.h"
#include "search/index.h"
#include "storage/database.h"
#include "storage/segment.h"

namespace {

using namespace zaltrin;

void check(const commands::CommandResult& done, const char* what) {
  if (!done) {
    fmt::print(stderr, "{}: {}\n", what, done.error());
    std::exit(1);
  }
}

// A job "j" with a Russian transcript of `count` segments, three speakers taking turns, already indexed.
storage::Database make_archive(const std::filesystem::path& path, size_t count) {
  auto db = storage::open_db(path);
  if (!db || !storage::use_shared_page_cache(*db)) {
    fmt::print(stderr, "cannot open {}\n", path.string());
    std::exit(1);
  }
  bench::TextMaker maker;
  std::vector<storage::Segment> segments;
  while (segments.size() < count) {
    for (auto& segment : bench::make_transcript(maker, true, 600)) {
      if (segments.size() == count) break;
      const int64_t shift = segments.empty() ? 0 : segments.back().end_ms + 500;
      segment.start_ms += shift;
      segment.end_ms += shift;
      segments.push_back(std::move(segment));
    }
  }
  if (!db->execute("INSERT INTO jobs (id, source_path, size_bytes, status, created_at)"
                   " VALUES ('j', '/rec/long.wav', 1, 'done', 1)") ||
      !db->execute(
          "INSERT INTO transcripts (job_id, language, segments_json, created_at) VALUES ('j', 'ru', ?1, 1)",
          storage::segments_to_text(segments)) ||
      !search::index_job(*db, "j")) {
    std::exit(1);
  }
  return std::move(*db);
}

}  // namespace

// The median time of `change` in ms over `runs` runs, each followed by its undo (not timed), after one run
// to warm the caches.
template <class Change>
double median_change_ms(core::AppState& state, int runs, Change change) {
  std::vector<double> times;
  for (int i = 0; i <= runs; ++i) {
    const auto start = bench::Clock::now();
    change();
    if (i > 0) times.push_back(bench::seconds_since(start) * 1000.0);
    check(commands::undo_speaker_change(state, "j"), "undo");
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50'000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("zaltrin-bench-edit-{}", ::getpid());
  std::filesystem::create_directories(dir);
  core::AppState state(make_archive(dir / storage::DB_FILE_NAME, count));

  const double rename_ms = median_change_ms(state, runs, [&] {
    check(commands::rename_speaker(state, "j", "speaker_01", "Анна Петровна"), "rename");
  });
  // "бюджет" is among the most frequent words of the made-up speech: thousands of replacements.
  size_t replaced = 0;
  const double replace_ms = median_change_ms(state, runs, [&] {
    auto done = commands::replace_in_transcript(state, "j", "бюджет", "смета", false, true);
    check(done, "replace");
    replaced = done->get<size_t>();
  });

  fmt::print("{} segments: rename_speaker {:.0f} ms, replace_in_transcript ({} replacements) {:.0f} ms\n",
             count, rename_ms, replaced, replace_ms);
  fmt::print("replace / rename: {:.2f} (goal: at most 2)\n", replace_ms / rename_ms);
  std::filesystem::remove_all(dir);
  return 0;
}
