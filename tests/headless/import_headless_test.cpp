#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/fuse_mounts.h"
#include "support/headless_session.h"
#include "support/mount_namespace.h"
#include "support/temp_dir.h"
#include "util/paths.h"

namespace zaltrin::test {
namespace {
namespace fs = std::filesystem;

void make_tone(const fs::path& out) {
  ASSERT_TRUE(ffmpeg_make("sine=frequency=440:sample_rate=8000:duration=1", {}, out)) << out;
}

// Settings of a fresh data folder under home: every import copies into store.
void copy_every_import_into(const fs::path& home, const fs::path& store) {
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  auto db = storage::open_db((fs::create_directories(data), data / "zlt.db"));
  ASSERT_TRUE(db.has_value());
  auto settings = storage::load_settings(*db, data);
  settings.copy_manual = true;
  settings.storage_dir = store.string();
  ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
}

TEST(HeadlessImport, AddPathsCreatesJobsInByteOrderOnce) {
  TempDir home;
  const fs::path in = home / "in";
  make_tone(in / "b.wav");
  make_tone(in / "A.mp3");
  make_tone(in / "sub" / "c.flac");
  write_file(in / "notes.txt", "not audio");

  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  auto reply = session.call("add_paths", {{"paths", {in.string()}}});
  EXPECT_EQ(reply["ok"].dump(), R"({"added":3,"skipped":[]})") << reply.dump();
  EXPECT_EQ(session.events("copy:done").size(), 1u);
  EXPECT_EQ(session.events("queue:changed").size(), 1u);

  auto listed = session.call("list_jobs");
  std::vector<std::pair<std::string, std::string>> jobs;  // (id, path)
  for (const auto& job : listed["ok"]["jobs"]) jobs.emplace_back(job["id"], job["sourcePath"]);
  std::sort(jobs.begin(), jobs.end());  // ids are time-ordered
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].second, (in / "A.mp3").string());
  EXPECT_EQ(jobs[1].second, (in / "b.wav").string());
  EXPECT_EQ(jobs[2].second, (in / "sub" / "c.flac").string());

  reply = session.call("add_paths", {{"paths", {in.string()}}});
  EXPECT_EQ(reply["ok"].dump(), R"({"added":0,"skipped":[]})");
  EXPECT_EQ(session.events("copy:done").size(), 2u);
  EXPECT_EQ(session.events("queue:changed").size(), 1u);
  EXPECT_EQ(session.call("cancel_copy")["ok"], nullptr);
  EXPECT_EQ(session.close(), 0);
}

// cancel_copy does not wait behind the add_paths whose copy it stops.
TEST(HeadlessImport, CancelCopyReachesTheRunningImport) {
  TempDir home;
  const fs::path store = home / "store";
  copy_every_import_into(home.path(), store);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    write_file(home / "in" / name, "");
    fs::resize_file(home / "in" / name, 1ULL << 30);  // sparse
  }

  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const int import = session.send("add_paths", {{"paths", {(home / "in").string()}}});
  ASSERT_TRUE(session.wait_event("copy:progress"));
  EXPECT_EQ(session.call("cancel_copy")["ok"], nullptr);
  auto reply = session.answer(import);
  ASSERT_TRUE(reply.has_value());
  EXPECT_LT((*reply)["ok"]["added"].get<int>(), 3) << reply->dump();
  for (const auto& entry : fs::directory_iterator(store)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
  EXPECT_EQ(session.close(), 0);
}

// Names in the storage folder held by what a link makes of them (a link that leads nowhere, one to itself,
// one to a file of the same bytes, a folder), at the plain and the numbered name: add_paths answers within
// seconds with every recording copied under a free name, each link as it was, and the driver still ends
// at the end of its input.
TEST(HeadlessImport, NamesHeldByLinksInTheStorageFolderNeitherStopNorFoolAddPaths) {
  TempDir home;
  const fs::path store = home / "store";
  copy_every_import_into(home.path(), store);
  write_file(home / "elsewhere.wav", "recording c");
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> holders = {
      {"a", [&](const fs::path& at) { fs::create_symlink(home / "gone", at); }},
      {"b", [](const fs::path& at) { fs::create_symlink(at, at); }},
      {"c", [&](const fs::path& at) { fs::create_symlink(home / "elsewhere.wav", at); }},
      {"d", [](const fs::path& at) { fs::create_directories(at); }},
  };
  fs::create_directories(store);
  for (const auto& [name, plant] : holders) {
    write_file(home / "in" / (name + ".wav"), "recording " + name);
    plant(store / (name + ".wav"));
    plant(store / (name + " (2).wav"));
  }

  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  EXPECT_EQ(session.call("confirm_storage_dir")["ok"], nullptr);  // the user chose it in the settings
  auto reply = session.call("add_paths", {{"paths", {(home / "in").string()}}});
  EXPECT_EQ(reply["ok"].dump(), R"({"added":4,"skipped":[]})") << reply.dump();
  const auto listed = session.call("list_jobs");
  std::set<std::string> paths;
  for (const auto& job : listed["ok"]["jobs"]) paths.insert(job["sourcePath"]);
  for (const auto& [name, plant] : holders) {
    const fs::path copy = store / (name + " (3).wav");
    EXPECT_TRUE(paths.contains(copy.string())) << copy;
    EXPECT_EQ(read_file(copy), "recording " + name);
    for (const auto& held : {store / (name + ".wav"), store / (name + " (2).wav")})
      EXPECT_TRUE(fs::is_symlink(held) || fs::is_directory(held)) << held;
  }
  EXPECT_EQ(session.close(), 0);
}

// An old card's recording whose name is CP1251, not UTF-8, beside plain.wav: both become jobs, the queue
// lists both (the odd name shown with what is not UTF-8 replaced), and the odd one is played, exported and
// removed by its real path: in place on ext4, and copied into a storage folder on FAT, whose driver takes
// another form of the name while the job keeps the recording's own. Listed as a folder's backlog and given
// back by that text, it is the same recording.
TEST(HeadlessImport, ARecordingWhoseNameIsNotUtf8IsListedPlayedExportedAndRemoved) {
  const std::string odd = "\xC7\xE0\xEF\xE8\xF1\xFC.wav";  // "Запись.wav" in CP1251
  const std::string shown = "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.wav";
  for (const bool copied_to_fat : {false, true}) {
    SCOPED_TRACE(copied_to_fat ? "copied to FAT" : "in place on ext4");
    TempDir home;
    DiskImage disk(home.path());
    if (disk.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *disk.unavailable_reason();
    const fs::path in = disk.root() / "card";
    make_tone(in / "plain.wav");
    make_tone(in / odd);
    std::optional<FatCard> fat;
    if (copied_to_fat) {
      fat.emplace(home / "fat-card");
      if (fat->unavailable_reason()) GTEST_SKIP() << "no FAT card: " << *fat->unavailable_reason();
      copy_every_import_into(home.path(), fat->root());
    }

    HeadlessSession session(home.path());
    ASSERT_TRUE(session.ready());
    EXPECT_EQ(session.call("add_paths", {{"paths", {in.string()}}})["ok"].dump(),
              R"({"added":2,"skipped":[]})");
    const auto listed = session.call("list_jobs");
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    ASSERT_EQ(listed["ok"]["jobs"].size(), 2u);
    util::Json job;
    for (const auto& each : listed["ok"]["jobs"]) {
      const std::string path = each["sourcePath"];
      if (!path.ends_with("plain.wav")) job = each;
    }
    if (copied_to_fat) {
      EXPECT_EQ(job["sourceName"], shown) << job.dump();
    } else {
      EXPECT_EQ(job["sourcePath"], (in / shown).string());
      EXPECT_EQ(job["sourceName"], nullptr);
    }
    const std::string id = job["id"];
    const auto played = session.call("audio_source", {{"id", id}});
    ASSERT_TRUE(played.contains("ok")) << played.dump();
    EXPECT_TRUE(fs::exists(util::path_of_text(std::string(played["ok"]))));
    const auto exported = session.call("export_job", {{"id", id}, {"format", "txt"}, {"lang", "en"}});
    ASSERT_TRUE(exported.contains("ok")) << exported.dump();
    EXPECT_TRUE(fs::exists(std::string(exported["ok"])));

    // A folder's backlog comes back from the page by its texts: the same recordings, no new job.
    const auto backlog = session.call("folder_audio_files", {{"path", in.string()}, {"recursive", false}});
    ASSERT_TRUE(backlog.contains("ok")) << backlog.dump();
    std::set<std::string> backlog_files(backlog["ok"].begin(), backlog["ok"].end());
    EXPECT_EQ(backlog_files,
              (std::set<std::string>{(in / "plain.wav").string(), util::path_text((in / odd).string())}));
    EXPECT_EQ(session.call("add_paths", {{"paths", backlog["ok"]}})["ok"].dump(),
              R"({"added":0,"skipped":[]})");
    EXPECT_EQ(session.call("list_jobs")["ok"]["jobs"].size(), 2u);

    const std::string stored_path = copied_to_fat ? std::string(job["sourcePath"]) : (in / odd).string();
    ASSERT_TRUE(fs::exists(stored_path));
    EXPECT_EQ(session.call("remove_job", {{"id", id}, {"deleteFile", true}})["ok"], nullptr);
    EXPECT_EQ(fs::exists(stored_path), !copied_to_fat);  // only a copy in the storage folder goes
    EXPECT_TRUE(fs::exists(in / odd));
    EXPECT_EQ(session.call("list_jobs")["ok"]["jobs"].size(), 1u);
    EXPECT_EQ(session.close(), 0);
  }
}

// Names that read alike as text: "Иван.wav" and "Петр.wav" in CP1251 (both "����.wav"), and a Latin-1
// "café.wav" beside a real "caf\uFFFD.wav". A folder's backlog lists each by its own text, add_paths of
// those texts adds every one, and the player is given each job's own file.
TEST(HeadlessImport, NamesThatReadAlikeAreEachTheirOwnRecording) {
  TempDir home;
  const fs::path in = home / "card";
  const std::vector<std::string> names = {"\xc8\xe2\xe0\xed.wav", "\xcf\xe5\xf2\xf0.wav", "caf\xe9.wav",
                                          "caf\uFFFD.wav"};
  for (const auto& name : names) make_tone(in / name);
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const auto backlog = session.call("folder_audio_files", {{"path", in.string()}, {"recursive", false}});
  ASSERT_TRUE(backlog.contains("ok")) << backlog.dump();
  std::set<std::string> listed;
  for (const auto& text : backlog["ok"]) listed.insert(util::path_of_text(std::string(text)));
  std::set<std::string> expected;
  for (const auto& name : names) expected.insert((in / name).string());
  EXPECT_EQ(listed, expected);

  EXPECT_EQ(session.call("add_paths", {{"paths", backlog["ok"]}})["ok"].dump(),
            R"({"added":4,"skipped":[]})");
  const auto jobs = session.call("list_jobs")["ok"]["jobs"];
  ASSERT_EQ(jobs.size(), 4u);
  std::set<std::string> played;
  for (const auto& job : jobs) {
    const auto source = session.call("audio_source", {{"id", job["id"]}});
    ASSERT_TRUE(source.contains("ok")) << source.dump();
    played.insert(util::path_of_text(std::string(source["ok"])));
  }
  EXPECT_EQ(played, expected);
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
