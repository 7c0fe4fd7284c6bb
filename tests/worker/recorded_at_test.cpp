#include "worker/import/recorded_at.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <future>

#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace zaltrin::worker {
namespace {
namespace fs = std::filesystem;

// Moscow-like fixed zone: three hours ahead of UTC, no daylight saving.
constexpr const char* ZONE = "XYZ-3";

std::string le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A "bext" chunk with the given 10-byte date and 8-byte time fields.
std::string bext_chunk(const std::string& date, const std::string& time) {
  std::string chunk = "bext" + le32(602) + std::string(320, 'd');
  chunk += date;
  chunk += time;
  chunk += std::string(602 + 8 - chunk.size(), '\0');
  return chunk;
}

std::string wav_with_bext(const std::string& date, const std::string& time) {
  return "RIFF" + le32(1000) + "WAVE" + bext_chunk(date, time) + "fmt " + le32(16) + std::string(16, '\1');
}

int64_t utc_ms(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t)) * 1000;
}

void set_mtime(const fs::path& path, int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(RecordedAt, TheBextDateIsLocalTimeWhateverTheModificationTime) {
  test::ScopedEnv zone("TZ", ZONE);
  test::TempDir dir;
  test::write_file(dir / "rec.wav", wav_with_bext("2024-03-05", "14:30:00"));
  set_mtime(dir / "rec.wav", 1'000'000'000, 0);
  EXPECT_EQ(recording_time_ms((dir / "rec.wav").string()), utc_ms(2024, 3, 5, 11, 30, 0));
  // Blanks around the fields are trimmed.
  test::write_file(dir / "padded.wav", wav_with_bext("2024-3-5  ", " 9:05:07"));
  EXPECT_EQ(recording_time_ms((dir / "padded.wav").string()), utc_ms(2024, 3, 5, 6, 5, 7));
}

TEST(RecordedAt, FallsBackToTheModificationTime) {
  test::ScopedEnv zone("TZ", ZONE);
  test::TempDir dir;
  const int64_t mtime_ms = 1'600'000'000'987;  // the fraction is truncated to milliseconds
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain.wav", "RIFF" + le32(100) + "WAVEfmt " + std::string(100, '\0')},
      {"colons.wav", wav_with_bext("2024:03:05", "14:30:00")},
      {"nul-padded.wav", wav_with_bext(std::string("2024-3-5\0\0", 10), "14:30:00")},
      {"no-such-day.wav", wav_with_bext("2024-02-30", "14:30:00")},
      {"bad-utf8.wav", wav_with_bext("2024-03-0\xFF", "14:30:00")},
      {"mp3-bytes.mp3", "ID3" + std::string(500, 'x') + "bext" + std::string(400, '\x55')},
      // The time field would end beyond the first 64 KiB.
      {"late.wav", std::string(65536 - 340, 'a') + bext_chunk("2024-03-05", "14:30:00")},
      {"short.wav", "RIFF....WAVEbext"},
  };
  for (const auto& c : cases) {
    test::write_file(dir / c.name, c.bytes);
    set_mtime(dir / c.name, 1'600'000'000, 987'654'321);
    EXPECT_EQ(recording_time_ms((dir / c.name).string()), mtime_ms) << c.name;
  }
}

TEST(RecordedAt, NoTimeForAMissingFileOrOneModifiedBefore1970) {
  test::TempDir dir;
  EXPECT_EQ(recording_time_ms((dir / "gone.wav").string()), std::nullopt);
  test::write_file(dir / "old.wav", "abc");
  set_mtime(dir / "old.wav", -86'400, 0);
  EXPECT_EQ(recording_time_ms((dir / "old.wav").string()), std::nullopt);
}

// A named pipe where a recording was is never opened: its time is its modification time, found at once
// rather than after a writer that may never come.
TEST(RecordedAt, ANamedPipeGivesItsModificationTimeWithoutWaitingOnIt) {
  test::TempDir dir;
  const fs::path pipe = dir / "pipe.wav";
  test::make_named_pipe(pipe);
  set_mtime(pipe, 1'600'000'000, 0);
  fs::create_symlink(pipe, dir / "pipe-link.wav");
  for (const fs::path& path : {pipe, dir / "pipe-link.wav"}) {
    auto time = test::unless_waiting_on(pipe, [&] { return recording_time_ms(path.string()); });
    ASSERT_TRUE(time.has_value()) << path << " waits on the pipe";
    EXPECT_EQ(*time, 1'600'000'000'000) << path;
  }
}

TEST(RecordedAt, LocalDateTimeParsing) {
  test::ScopedEnv zone("TZ", ZONE);
  EXPECT_EQ(local_date_time_ms("2024-02-29 23:59:59"), utc_ms(2024, 2, 29, 20, 59, 59));
  EXPECT_EQ(local_date_time_ms("1970-01-01 03:00:00"), 0);
  for (const char* bad :
       {"2023-02-29 10:00:00", "2024-13-01 10:00:00", "2024-01-01 24:00:00", "2024-01-01 10:60:00",
        "2024-01-01T10:00:00", "2024-01-01 10:00", "2024-01-01", "2024-01-01 10:00:00 ", "", "x"}) {
    EXPECT_EQ(local_date_time_ms(bad), std::nullopt) << bad;
  }
}

TEST(RecordedAt, BackfillFillsOnlyMissingValuesThatCanBeFound) {
  test::ScopedEnv zone("TZ", ZONE);
  test::FakeApp app;
  app.run_setup();
  test::TempDir dir;
  test::write_file(dir / "bext.wav", wav_with_bext("2024-03-05", "14:30:00"));
  test::write_file(dir / "plain.wav", "abc");
  set_mtime(dir / "plain.wav", 1'500'000'000, 0);
  test::insert_job(app.state(), {.id = "a", .source_path = (dir / "bext.wav").string()});
  test::insert_job(app.state(), {.id = "b", .source_path = (dir / "plain.wav").string()});
  test::insert_job(app.state(), {.id = "c", .source_path = (dir / "gone.wav").string()});
  test::insert_job(app.state(), {.id = "d", .source_path = (dir / "plain.wav").string()});
  {
    auto db = app.state().db.lock();
    ASSERT_TRUE((*db)->execute("UPDATE jobs SET recorded_at = 7 WHERE id = 'd'").has_value());
  }

  backfill_recorded_at(app);

  auto db = app.state().db.lock();
  auto rows = (*db)->prepare("SELECT id, recorded_at FROM jobs ORDER BY id");
  std::vector<std::pair<std::string, std::optional<int64_t>>> got;
  while (*rows->step()) got.emplace_back(rows->get_text(0), rows->get_opt_int64(1));
  const std::vector<std::pair<std::string, std::optional<int64_t>>> expected = {
      {"a", utc_ms(2024, 3, 5, 11, 30, 0)},
      {"b", 1'500'000'000'000},
      {"c", std::nullopt},
      {"d", 7},
  };
  EXPECT_EQ(got, expected);
}

// The back-fill reads the files with db let go, so commands and the worker go on meanwhile, and a named
// pipe among the recordings holds up nothing. A row that got its time while the files were read keeps it.
TEST(RecordedAt, BackfillReadsTheFilesWithoutTheDatabaseLock) {
  test::FakeApp app;
  app.run_setup();
  test::TempDir dir;
  test::write_file(dir / "plain.wav", "abc");
  set_mtime(dir / "plain.wav", 1'500'000'000, 0);
  test::make_named_pipe(dir / "pipe.wav");
  set_mtime(dir / "pipe.wav", 1'600'000'000, 0);
  test::insert_job(app.state(), {.id = "a", .source_path = (dir / "plain.wav").string()});
  test::insert_job(app.state(), {.id = "b", .source_path = (dir / "plain.wav").string()});
  test::insert_job(app.state(), {.id = "p", .source_path = (dir / "pipe.wav").string()});

  // Meanwhile another thread takes db and gives job b a time of its own.
  std::future<void> other_holder;
  bool db_was_free = false;
  auto before_reading = [&] {
    other_holder = std::async(std::launch::async, [&] {
      auto db = app.state().db.lock();
      ASSERT_TRUE((*db)->execute("UPDATE jobs SET recorded_at = 7 WHERE id = 'b'").has_value());
    });
    db_was_free = other_holder.wait_for(test::PIPE_WAIT_DEADLINE) == std::future_status::ready;
  };
  const auto ended = test::unless_waiting_on(dir / "pipe.wav", [&] {
    backfill_recorded_at(app, before_reading);
    return true;
  });
  EXPECT_TRUE(ended.has_value()) << "the back-fill waits on the pipe";
  other_holder.wait();
  EXPECT_TRUE(db_was_free) << "the back-fill held db while it read the files";

  auto db = app.state().db.lock();
  auto rows = (*db)->prepare("SELECT id, recorded_at FROM jobs ORDER BY id");
  std::vector<std::pair<std::string, std::optional<int64_t>>> got;
  while (*rows->step()) got.emplace_back(rows->get_text(0), rows->get_opt_int64(1));
  const std::vector<std::pair<std::string, std::optional<int64_t>>> expected = {
      {"a", 1'500'000'000'000},
      {"b", 7},
      {"p", 1'600'000'000'000},
  };
  EXPECT_EQ(got, expected);
}

// A large archive is filled a batch at a time: each batch's times are committed before the next batch's
// files are read, and db is free between the batches, so a command gets in. Rows passed over (a path
// that is not text) do not end the walk.
TEST(RecordedAt, BackfillWritesBatchByBatchAndLetsGoOfTheDatabaseBetween) {
  test::FakeApp app;
  app.run_setup();
  test::TempDir dir;
  test::write_file(dir / "plain.wav", "abc");
  set_mtime(dir / "plain.wav", 1'500'000'000, 0);
  const size_t jobs = RECORDED_AT_BATCH + 2;
  {
    auto db = app.state().db.lock();
    auto transaction = storage::Transaction::begin(**db);
    ASSERT_TRUE(transaction.has_value());
    for (size_t i = 0; i < jobs; ++i)
      test::insert_job(**db, {.id = fmt::format("j{:04}", i), .source_path = (dir / "plain.wav").string()});
    ASSERT_TRUE((*db)->execute("UPDATE jobs SET source_path = x'00' WHERE id = 'j0003'").has_value());
    ASSERT_TRUE(transaction->commit().has_value());
  }
  // Before each batch's files are read: how many rows have a time, asked by another thread.
  std::vector<int64_t> timed_before_batch;
  auto before_reading = [&] {
    auto asked = std::async(std::launch::async, [&] {
      auto db = app.state().db.lock();
      auto count = (*db)->prepare("SELECT COUNT(*) FROM jobs WHERE recorded_at IS NOT NULL");
      EXPECT_TRUE(count.has_value() && count->step().value_or(false));
      return count->get_int64(0);
    });
    ASSERT_EQ(asked.wait_for(test::PIPE_WAIT_DEADLINE), std::future_status::ready) << "db was held";
    timed_before_batch.push_back(asked.get());
  };
  backfill_recorded_at(app, before_reading);

  EXPECT_EQ(timed_before_batch, (std::vector<int64_t>{0, static_cast<int64_t>(RECORDED_AT_BATCH) - 1}));
  auto db = app.state().db.lock();
  auto left = (*db)->prepare("SELECT group_concat(id) FROM jobs WHERE recorded_at IS NULL");
  ASSERT_TRUE(left.has_value() && left->step().value_or(false));
  EXPECT_EQ(left->get_text(0), "j0003");
}

TEST(RecordedAt, BackfillSkipsAPoisonedLock) {
  test::FakeApp app;
  app.run_setup();
  test::insert_job(app.state(), {.id = "a", .source_path = "/nonexistent"});
  app.state().db.poison_for_test();
  backfill_recorded_at(app);  // returns at once
  EXPECT_TRUE(app.state().db.is_poisoned());
}

}  // namespace
}  // namespace zaltrin::worker
