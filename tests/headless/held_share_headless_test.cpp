// Shares whose calls wait, played by strace holding the calls on one recording's path: one whose link or
// rename does not answer (its server stopped in the middle of the call), and one that delivers a
// recording slowly. What waits on that recording waits, and nothing else does. And an export's write
// held in the middle, then cut off, or answered late.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/export_command.h"
#include "core/folder_lanes.h"
#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/fuse_mounts.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {
namespace fs = std::filesystem;

// What a hand add of one small file may take at most, on a loaded machine.
constexpr std::chrono::seconds ANSWER_LIMIT(10);

int64_t count(const fs::path& db_path, const std::string& sql) {
  return query_int(db_path, sql).value_or(-1);
}

// A copy-and-delete folder whose recording's rename and link do not answer for ten minutes, beside a local
// folder that copies, at the watcher's real timings (a 5 s tick and interval, the 10 s stability window):
// while the removal waits there, a hand add answers at once and the local folder's recording becomes a
// job in its usual time.
TEST(HeldShare, ARenameThatDoesNotAnswerHoldsUpNoOtherFolderNorAHandAdd) {
  TempDir home;
  const fs::path share = home / "share";
  const fs::path local = home / "local";
  const fs::path held = share / "rec.wav";
  fs::create_directories(share);
  fs::create_directories(local);
  fs::create_directories(home / "store");
  write_file(home / "hand" / "talk.wav", "added by hand");
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  const fs::path db_path = data / "zlt.db";
  {
    fs::create_directories(data);
    auto db = storage::open_db(db_path);
    ASSERT_TRUE(db.has_value());
    storage::Settings settings = storage::load_settings(*db, data);
    settings.storage_dir = (home / "store").string();
    settings.copy_manual = true;
    settings.watch_enabled = true;
    settings.watch_interval = 5;
    settings.watch_folders = {{share.string(), false, true, true}, {local.string(), false, true, false}};
    ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
  }
  // strace answers every other call at once: only those on the held recording's path wait.
  HeadlessSession session(
      home.path(), {}, {},
      {"strace", "-f", "--seccomp-bpf", "-o", "/dev/null", "-P", held.string(), "-e",
       "trace=renameat,renameat2,linkat", "-e", "inject=renameat,renameat2,linkat:delay_enter=600000000"});
  if (!session.ready()) GTEST_SKIP() << "the driver does not start under strace here";
  ASSERT_TRUE(within(PATIENCE, [&] { return count(db_path, "SELECT COUNT(*) FROM watched_folders") == 2; }));

  // The share's recording is copied and gets its job; then its removal waits in the rename.
  write_file(held, "held on the share");
  ASSERT_TRUE(within(PATIENCE, [&] {
    return count(db_path, "SELECT COUNT(*) FROM jobs") == 1 && fs::exists(share / ".zaltrin-aside");
  })) << read_file(data / "logs" / "Zaltrin.log");

  const util::Json added =
      session.call("add_paths", {{"paths", {(home / "hand" / "talk.wav").string()}}}, ANSWER_LIMIT);
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  EXPECT_EQ(added["ok"]["added"], 1) << added.dump();

  write_file(local / "new.wav", "arrived while the share's rename waits");
  EXPECT_TRUE(within(PATIENCE, [&] {
    return count(db_path, "SELECT COUNT(*) FROM jobs WHERE source_path LIKE '%/store/new.wav'") == 1;
  }));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_EQ(count(db_path, "SELECT COUNT(*) FROM jobs"), 3);
}

// A live share (a FUSE view) that delivers one recording slowly, as a share at 2 MB/s does a long one: its
// waveform, read whole, takes many seconds, and meanwhile the share answers folders_available and another
// recording's audio_source at once.
TEST(SlowShare, AShortCallThereNeverWaitsBehindALongRead) {
  TempDir home;
  const fs::path real = home / "real";
  const fs::path view = home / "view";
  ASSERT_TRUE(write_sparse_wav_ms(real / "long.wav", 1'000'000));  // about a megabyte
  write_file(real / "other.wav", "another recording");
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  {
    fs::create_directories(data);
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    insert_job(*db, {.id = "long", .source_path = (view / "long.wav").string()});
    insert_job(*db, {.id = "other", .source_path = (view / "other.wav").string()});
    // Both known, so that nothing at start reads the recordings.
    ASSERT_TRUE(db->execute("UPDATE jobs SET recorded_at = 1, source_inode = 0").has_value());
  }
  FuseProgramMount share({"bindfs", "-f", real.string(), view.string()}, view);
  if (share.unavailable_reason()) GTEST_SKIP() << "no bindfs view: " << *share.unavailable_reason();
  // Each read of the long recording takes half a second.
  HeadlessSession session(
      home.path(), {}, {},
      {"strace", "-f", "--seccomp-bpf", "-o", "/dev/null", "-P", (view / "long.wav").string(), "-e",
       "trace=read,pread64", "-e", "inject=read,pread64:delay_exit=500000"});
  if (!session.ready()) GTEST_SKIP() << "the driver does not start under strace here";

  const int waveform = session.send("job_waveform", {{"id", "long"}});
  const util::Json available =
      session.call("folders_available", {{"paths", {view.string()}}}, core::FOLDER_LOOK_BOUND + ANSWER_LIMIT);
  EXPECT_EQ(available["ok"], util::Json::array({true})) << available.dump();
  const util::Json source = session.call("audio_source", {{"id", "other"}}, ANSWER_LIMIT);
  EXPECT_EQ(source["ok"], (view / "other.wav").string()) << source.dump();
  EXPECT_FALSE(session.answer(waveform, std::chrono::milliseconds(0)).has_value()) << "read too fast to tell";

  const auto read = session.answer(waveform, std::chrono::minutes(3));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE((*read)["ok"].is_array()) << read->dump();
  EXPECT_EQ(session.close(), 0);
}

// The temporary files of exports in a folder, by their names.
std::vector<std::string> export_temp_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".zaltrin-") && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// An export that replaces its file, whose output folder stops answering once the temporary file is made:
// strace holds the change of the file's mode past the export's bound and then fails it as a share cut
// off does, and the folder is away meanwhile, so the temporary file cannot be removed. The export answers
// within its bound, and once the folder is back the next export there removes that temporary file.
TEST(HeldShare, AnExportCutOffLeavesNoTemporaryFileOnceItsFolderIsBack) {
  TempDir home;
  const fs::path out = home / "out";
  const fs::path away = home / "away";
  const fs::path calls = home / "calls.log";
  fs::create_directories(out);
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  {
    fs::create_directories(data);
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    insert_job(*db, {.id = "talk", .source_path = (home / "talk.wav").string()});
    ASSERT_TRUE(db->execute("UPDATE jobs SET recorded_at = 1, source_inode = 0").has_value());
    storage::Settings settings = storage::load_settings(*db, data);
    settings.output_dir = out.string();
    ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
  }
  const auto held = commands::EXPORT_BOUND + std::chrono::seconds(5);
  HeadlessSession session(
      home.path(), {}, {},
      {"strace", "-f", "--seccomp-bpf", "-o", calls.string(), "-e", "trace=fchmod,unlink,unlinkat", "-e",
       fmt::format("inject=fchmod:error=ENOTCONN:delay_enter={}",
                   std::chrono::duration_cast<std::chrono::microseconds>(held).count())});
  if (!session.ready()) GTEST_SKIP() << "the driver does not start under strace here";

  const util::Json args = {{"id", "talk"}, {"format", "txt"}, {"lang", "en"}};
  const util::Json first = session.call("export_job", args, ANSWER_LIMIT);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const fs::path exported = first["ok"].get<std::string>();
  EXPECT_EQ(session.call("export_job", args, commands::EXPORT_BOUND + ANSWER_LIMIT)["err"],
            commands::EXPORT_NOT_ANSWERED);
  const auto left = export_temp_files(out);
  ASSERT_EQ(left.size(), 1U);

  fs::rename(out, away);
  ASSERT_TRUE(within(PATIENCE, [&] {
    const std::string log = read_file(calls);
    return log.contains(left[0]) && log.contains("ENOENT");
  })) << read_file(calls);
  fs::rename(away, out);
  fs::remove(exported);  // the next export makes its file anew, its mode not changed

  EXPECT_TRUE(
      within(ANSWER_LIMIT, [&] { return session.call("export_job", args, ANSWER_LIMIT).contains("ok"); }));
  EXPECT_EQ(export_temp_files(out), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(exported));
  EXPECT_EQ(session.close(), 0);
}

// An export that replaces its file, whose output folder stops answering once the temporary file is
// written (strace holds the change of the file's mode past the export's bound), with a second export
// asked behind it: both are answered that the folder does not answer. When the folder answers again, the
// held export leaves the file as it was and no temporary file, and the one behind it never runs.
TEST(HeldShare, AnExportAnsweredAsNotAnsweringPutsNothingInPlaceOnceItsFolderAnswers) {
  TempDir home;
  const fs::path out = home / "out";
  fs::create_directories(out);
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  {
    fs::create_directories(data);
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    insert_job(*db, {.id = "talk", .source_path = (home / "talk.wav").string()});
    ASSERT_TRUE(db->execute("UPDATE jobs SET recorded_at = 1, source_inode = 0").has_value());
    storage::Settings settings = storage::load_settings(*db, data);
    settings.output_dir = out.string();
    ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
  }
  const auto held = commands::EXPORT_BOUND + std::chrono::seconds(3);
  HeadlessSession session(home.path(), {}, {},
                          {"strace", "-f", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=fchmod", "-e",
                           fmt::format("inject=fchmod:delay_enter={}",
                                       std::chrono::duration_cast<std::chrono::microseconds>(held).count())});
  if (!session.ready()) GTEST_SKIP() << "the driver does not start under strace here";
  auto export_as = [](const char* format) {
    return util::Json{{"id", "talk"}, {"format", format}, {"lang", "en"}};
  };

  const util::Json first = session.call("export_job", export_as("txt"), ANSWER_LIMIT);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const fs::path exported = first["ok"].get<std::string>();
  write_file(exported, "the user's own text");
  const int replacing = session.send("export_job", export_as("txt"));
  const int behind = session.send("export_job", export_as("md"));
  for (const int call : {replacing, behind}) {
    const auto answer = session.answer(call, commands::EXPORT_BOUND + ANSWER_LIMIT);
    ASSERT_TRUE(answer.has_value()) << call;
    EXPECT_EQ((*answer)["err"], commands::EXPORT_NOT_ANSWERED) << answer->dump();
  }

  // Once the held write has ended, the folder's lane takes a new export.
  EXPECT_TRUE(within(held + ANSWER_LIMIT, [&] {
    return session.call("export_job", export_as("vtt"), ANSWER_LIMIT).contains("ok");
  }));
  EXPECT_EQ(read_file(exported), "the user's own text");
  EXPECT_FALSE(fs::exists(fs::path(exported).replace_extension(".md")));
  EXPECT_EQ(export_temp_files(out), std::vector<std::string>{});
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
