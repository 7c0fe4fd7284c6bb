// Changes to a large transcript of 50,000 segments (about 90 hours of speech), through the shared
// connection as the window's commands run them: one segment's edit (the goals: at most 20 ms and 1 MB
// written), and replace_in_transcript of a frequent word against rename_speaker (the goal: a replace
// within twice a rename). Prints the median time of each and the bytes it wrote (the process's write
// calls: the database, its log and any temporary file). A change and the undo of it alternate, so every
// run works on the same text.
//
//   bench_transcript_edit [segments=50000] [runs=7]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/speaker_commands.h"
#include "commands/text_commands.h"
#include "core/app_state.h"
#include "search/index.h"
#include "search/segments_reader.h"
#include "storage/db/database.h"
#include "storage/transcripts/segment.h"
#include "storage/transcripts/transcript.h"
#include "worker/stages/pipeline.h"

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
      !worker::save_transcript(*db, "j", "ru", segments) || !search::index_job(*db, "j")) {
    std::exit(1);
  }
  return std::move(*db);
}

}  // namespace

// The bytes the process has written so far (write calls of any kind, /proc/self/io).
uint64_t bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

struct Measure {
  double ms = 0;
  uint64_t bytes = 0;
};

// The median time of `change` in ms, and the median bytes it wrote, over `runs` runs, each followed by its
// undo (not measured), after one run to warm the caches.
template <class Change>
Measure median_change(core::AppState& state, int runs, Change change) {
  std::vector<double> times;
  std::vector<uint64_t> bytes;
  for (int i = 0; i <= runs; ++i) {
    const uint64_t written = bytes_written();
    const auto start = bench::Clock::now();
    change();
    if (i > 0) {
      times.push_back(bench::seconds_since(start) * 1000.0);
      bytes.push_back(bytes_written() - written);
    }
    check(commands::undo_speaker_change(state, "j"), "undo");
  }
  std::sort(times.begin(), times.end());
  std::sort(bytes.begin(), bytes.end());
  return {times[times.size() / 2], bytes[bytes.size() / 2]};
}

std::string text_of(core::AppState& state, uint64_t index) {
  auto json = storage::load_segments_json(**state.db.lock(), "j");
  return util::Json::parse(**json)[index]["text"].get<std::string>();
}

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50'000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("zaltrin-bench-edit-{}", ::getpid());
  std::filesystem::create_directories(dir);
  core::AppState state(make_archive(dir / storage::DB_FILE_NAME, count));

  const uint64_t middle = count / 2;
  const std::string from = text_of(state, middle);
  const Measure edit = median_change(state, runs, [&] {
    check(commands::edit_segments(state, "j", {{middle, from, from + " (исправлено)"}}), "edit");
  });
  const Measure rename = median_change(state, runs, [&] {
    check(commands::rename_speaker(state, "j", "speaker_01", "Анна Петровна"), "rename");
  });
  // "бюджет" is among the most frequent words of the made-up speech: thousands of replacements.
  size_t replaced = 0;
  const Measure replace = median_change(state, runs, [&] {
    auto done = commands::replace_in_transcript(state, "j", "бюджет", "смета", {false, true, std::nullopt});
    check(done, "replace");
    replaced = done->get<size_t>();
  });

  // What a rename or a replace does before it changes anything (one segment's edit reads only the parts
  // it needs): the stored transcript read and parsed whole.
  const double read_ms = bench::median_ms(
      [&] {
        auto db = state.db.lock();
        auto stored = search::load_stored_parts(**db, "j");
        for (const auto& part : (*stored)->parts) (void)search::parse_segments(part.segments_json);
      },
      runs);

  const auto mib = [](uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
  fmt::print("{} segments:\n", count);
  fmt::print("  edit of one segment             {:8.1f} ms {:8.2f} MiB written (goals: 20 ms, 1 MiB)\n",
             edit.ms, mib(edit.bytes));
  fmt::print("  reading and parsing it whole    {:8.1f} ms\n", read_ms);
  fmt::print("  rename_speaker                  {:8.1f} ms {:8.2f} MiB written\n", rename.ms,
             mib(rename.bytes));
  fmt::print("  replace_in_transcript ({:5} x) {:8.1f} ms {:8.2f} MiB written\n", replaced, replace.ms,
             mib(replace.bytes));
  fmt::print("replace / rename: {:.2f} (goal: at most 2)\n", replace.ms / rename.ms);
  std::filesystem::remove_all(dir);
  return 0;
}
