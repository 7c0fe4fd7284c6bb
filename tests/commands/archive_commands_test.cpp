#include "commands/archive_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/export_command.h"
#include "commands/import_commands.h"
#include "commands/player_commands.h"
#include "commands/speaker_commands.h"
#include "commands/system_commands.h"
#include "storage/mark/storage_folder.h"
#include "storage/settings/settings_store.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/mount_namespace.h"
#include "support/storage_choice.h"
#include "support/temp_dir.h"
#include "worker/import/import.h"

namespace zaltrin::commands {
namespace {
namespace fs = std::filesystem;

constexpr size_t RECORDINGS = 24;

util::Json moved(const std::filesystem::path& folder, size_t found, size_t missing) {
  return {{"folder", folder.string()}, {"found", found}, {"missing", missing}};
}

// An archive as a user has it after a while: recordings copied into the storage folder, transcribed, a
// speaker renamed, a note on each.
class MovedArchive : public ::testing::Test {
 protected:
  void SetUp() override { app.run_setup(); }
  void TearDown() override { worker::wait_for_waveform_threads(); }

  void set(const std::string& key, const std::string& value) {
    auto db = app.state().db.lock();
    ASSERT_TRUE(storage::set_setting(**db, key, value).has_value());
  }

  // RECORDINGS recordings of their own bytes, some in a folder of their own, copied into `store`.
  void make_archive(const fs::path& store) {
    test::choose_storage_folder(app.state(), store);
    set("copy_manual", "1");
    set("output_dir", (dir / "exports").string());
    std::vector<std::string> sources;
    for (size_t at = 0; at < RECORDINGS; ++at) {
      const fs::path source = dir / "in" / ("rec " + std::to_string(at) + ".wav");
      test::write_file(source,
                       std::string(1000 + at * 7000, static_cast<char>('a' + at % 26)) + std::to_string(at));
      sources.push_back(source.string());
    }
    auto imported = worker::import_paths(app, sources);
    ASSERT_TRUE(imported.has_value()) << imported.error();
    ASSERT_EQ(imported->added, RECORDINGS);
    for (const auto& [id, path] : paths()) {
      test::insert_transcript(app.state(), id,
                              R"([{"startMs":0,"endMs":900,"text":"Budget talk","speaker":"speaker_00"}])");
      ASSERT_TRUE(rename_speaker(app.state(), id, "speaker_00", "Anna").has_value());
      ASSERT_TRUE(set_job_note(app.state(), id, "call back", "rose").has_value());
      auto db = app.state().db.lock();
      ASSERT_TRUE(
          (*db)->execute("UPDATE jobs SET status = 'completed', progress = 1 WHERE id = ?1", id).has_value());
    }
  }

  std::map<std::string, std::string> paths() {
    auto db = app.state().db.lock();
    auto rows = (*db)->prepare("SELECT id, source_path FROM jobs");
    std::map<std::string, std::string> found;
    while (*rows->step()) found[rows->get_text(0)] = rows->get_text(1);
    return found;
  }

  // What a user sees of each job: its export, its status and its note.
  std::map<std::string, std::string> seen() {
    std::map<std::string, std::string> shown;
    for (const auto& [id, path] : paths()) {
      auto exported = core::answer_here(export_job(app, id, "txt", "en", std::nullopt));
      EXPECT_TRUE(exported.has_value()) << exported.error();
      auto db = app.state().db.lock();
      auto row = (*db)->prepare("SELECT status, note, note_color FROM jobs WHERE id = ?1");
      row->bind_all(id);
      EXPECT_TRUE(*row->step());
      shown[id] = (exported ? test::read_file(exported->get<std::string>()) : "") + "|" + row->get_text(0) +
                  "|" + row->get_text(1) + "|" + row->get_text(2);
    }
    return shown;
  }

  // The folder chosen in the settings, as the storage box chooses it.
  CommandResult choose(const fs::path& folder) {
    set("storage_dir", folder.string());
    return core::answer_here(confirm_storage_dir(app));
  }

  void expect_every_job_plays_from(const fs::path& store) {
    for (const auto& [id, path] : paths()) {
      EXPECT_TRUE(path.starts_with(store.string() + "/")) << path;
      EXPECT_EQ(core::answer_here(audio_source(app, id)), util::Json(path));
    }
  }

  // The storage folder copied to another drive with `copy`, the first drive unplugged, the copy chosen:
  // every job plays and exports as before, nothing is transcribed again. The first drive plugged in again
  // is not the storage folder: nothing there is deleted as lying in it.
  void copied_to_another_drive(const std::string& copy) {
    test::TempDir disks;
    test::DiskImage first(disks / "one");
    if (first.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *first.unavailable_reason();
    test::DiskImage second(disks / "two", {.own_namespace = false});
    ASSERT_FALSE(second.unavailable_reason()) << *second.unavailable_reason();
    if (std::system((copy.substr(0, copy.find(' ')) + " --version >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << copy << " is not installed";
    const fs::path store = first.root() / "store";
    const fs::path store1 = second.root() / "archive" / "store";
    make_archive(store);
    const auto before = seen();
    const auto old_paths = paths();

    fs::create_directories(store1.parent_path());
    const std::string command = copy == "cp -a"
                                    ? "cp -a '" + store.string() + "' '" + store1.string() + "'"
                                    : "rsync -a '" + store.string() + "/' '" + store1.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The import reads its recordings' waveforms in the background: the drive comes out once they are read.
    std::optional<std::string> held;
    ASSERT_TRUE(test::eventually([&] { return !(held = first.unplug()); })) << *held;

    app.clear_events();
    EXPECT_EQ(choose(store1), moved(store1, RECORDINGS, 0));
    EXPECT_EQ(app.count("queue:changed"), 1u);
    expect_every_job_plays_from(store1);
    EXPECT_EQ(seen(), before);

    ASSERT_FALSE(first.plug_in());
    const storage::StorageFolder now(store1.string());
    for (const auto& [id, old_path] : old_paths) {
      EXPECT_FALSE(now.contains(old_path));
      EXPECT_EQ(storage::delete_stored_recording(store1.string(), old_path), false);
      EXPECT_TRUE(fs::exists(old_path));
    }
    // Chosen again, the old drive takes the jobs back: the archive follows its owner either way.
    EXPECT_EQ(choose(store), moved(store, RECORDINGS, 0));
    expect_every_job_plays_from(store);
  }

  test::FakeApp app;
  test::TempDir dir;
};

TEST_F(MovedArchive, CopiedToAnotherDriveWithCpTheJobsFollow) {
  copied_to_another_drive("cp -a");
}

TEST_F(MovedArchive, CopiedToAnotherDriveWithRsyncTheJobsFollow) {
  copied_to_another_drive("rsync -a");
}

// A mount point renamed: the same folder at a new path. A recording that is not there keeps its old path
// and says so; the window is told how many were found.
TEST_F(MovedArchive, AMountPointRenamedAndARecordingLost) {
  const fs::path card = dir / "media" / "CARD";
  make_archive(card);
  const auto before = seen();
  const fs::path card1 = dir / "media" / "CARD1";
  fs::rename(card, card1);
  const std::string lost_id = paths().begin()->first;
  const fs::path lost = card1 / fs::path(paths().begin()->second).filename();
  fs::remove(lost);

  EXPECT_EQ(choose(card1), moved(card1, RECORDINGS - 1, 1));
  const auto now = paths();
  EXPECT_EQ(now.at(lost_id), (card / lost.filename()).string());
  EXPECT_EQ(core::answer_here(audio_source(app, lost_id)).error(), "file_missing");
  size_t playing = 0;
  for (const auto& [id, path] : now) {
    if (id == lost_id) continue;
    EXPECT_EQ(core::answer_here(audio_source(app, id)), util::Json(path));
    ++playing;
  }
  EXPECT_EQ(playing, RECORDINGS - 1);
  auto after = seen();
  EXPECT_EQ(after, before);
  // Chosen again, nothing more is found and nothing changes.
  EXPECT_EQ(choose(card1), moved(card1, 0, 1));
}

// A folder of another archive (another mark), even holding these very recordings, is never taken for this
// one; a storage folder inside another storage folder is refused, and gets no mark.
TEST_F(MovedArchive, AnotherArchivesFolderIsNotThisOne) {
  const fs::path card = dir / "CARD";
  make_archive(card);
  const auto old_paths = paths();
  const fs::path other = dir / "OTHER";
  fs::copy(card, other, fs::copy_options::recursive);
  test::write_file(other / ".zaltrin-storage", "another archive's mark\n");
  fs::remove_all(card);
  EXPECT_EQ(choose(other), util::Json(nullptr));
  EXPECT_EQ(paths(), old_paths);

  fs::create_directories(other / "inner");
  EXPECT_EQ(choose(other / "inner").error(), "two storage folders' marks in one tree: " + other.string() +
                                                 " and " + (other / "inner").string() +
                                                 " each hold a .zaltrin-storage");
  EXPECT_FALSE(fs::exists(other / "inner" / ".zaltrin-storage"));
  EXPECT_EQ(paths(), old_paths);
}

// "Look for the recordings in another folder": the jobs whose recordings are missing are found anywhere in
// the folder picked by their bytes, whatever their names now; a file of the same name with other bytes is
// not taken, nor one inside another archive's folder, and a job whose recording is where it was is left.
TEST_F(MovedArchive, MissingRecordingsAreFoundByTheirBytesNotTheirNames) {
  const fs::path store = dir / "store";
  make_archive(store);
  const auto before = paths();
  std::vector<std::string> ids;
  for (const auto& [id, path] : before) ids.push_back(id);
  const fs::path picked = dir / "picked";
  // Renamed and sorted into folders by the user.
  fs::create_directories(picked / "2024" / "march");
  fs::rename(before.at(ids[0]), picked / "2024" / "march" / "meeting.wav");
  fs::rename(before.at(ids[1]), picked / "interview.wav");
  // A namesake with other bytes, of the same size.
  const fs::path namesake = picked / fs::path(before.at(ids[2])).filename();
  test::write_file(namesake, std::string(fs::file_size(before.at(ids[2])), 'z'));
  fs::remove(before.at(ids[2]));
  // The recording itself, but in another archive's folder.
  fs::create_directories(picked / "theirs");
  test::write_file(picked / "theirs" / ".zaltrin-storage", "another archive's mark\n");
  fs::rename(before.at(ids[3]), picked / "theirs" / "x.wav");

  app.clear_events();
  EXPECT_EQ(core::answer_here(find_recordings(app, picked.string())), moved(picked, 2, 2));
  EXPECT_EQ(app.count("queue:changed"), 1u);
  const auto now = paths();
  EXPECT_EQ(now.at(ids[0]), (picked / "2024" / "march" / "meeting.wav").string());
  EXPECT_EQ(now.at(ids[1]), (picked / "interview.wav").string());
  for (size_t at = 2; at < ids.size(); ++at) EXPECT_EQ(now.at(ids[at]), before.at(ids[at])) << at;
  EXPECT_EQ(core::answer_here(audio_source(app, ids[0])), util::Json(now.at(ids[0])));
  EXPECT_TRUE(fs::exists(namesake));
}

// A data folder restored from an older backup lacks the jobs made after it: their copies, in the storage
// folder, are named as having no job, and added back as jobs with their recording dates.
TEST_F(MovedArchive, CopiesWithNoJobAreNamedAndAddedBack) {
  const fs::path store = dir / "store";
  make_archive(store);
  std::map<std::string, int64_t> dates;  // by path
  {
    auto db = app.state().db.lock();
    auto rows = (*db)->prepare("SELECT source_path, recorded_at FROM jobs");
    while (*rows->step()) dates[rows->get_text(0)] = rows->get_int64(1);
    // The backup was made before the last three jobs.
    ASSERT_TRUE((*db)->exec("DELETE FROM jobs WHERE id IN (SELECT id FROM jobs ORDER BY id DESC LIMIT 3)"));
  }
  auto orphans = core::answer_here(storage_orphans(app));
  ASSERT_TRUE(orphans.has_value()) << orphans.error();
  ASSERT_EQ(orphans->size(), 3u);
  std::vector<std::string> lost;
  for (const auto& path : *orphans) {
    lost.push_back(path.get<std::string>());
    EXPECT_FALSE(paths().contains(lost.back()));
  }

  // Not the storage folder (its mark gone): nothing is named.
  const std::string mark = test::read_file(store / ".zaltrin-storage");
  fs::remove(store / ".zaltrin-storage");
  EXPECT_EQ(core::answer_here(storage_orphans(app)), util::Json::array());
  test::write_file(store / ".zaltrin-storage", mark);

  auto added = add_paths(app, lost, std::nullopt);
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ((*added)["added"], 3);
  EXPECT_EQ(core::answer_here(storage_orphans(app)), util::Json::array());
  auto db = app.state().db.lock();
  for (const std::string& path : lost) {
    auto row = (*db)->prepare("SELECT recorded_at FROM jobs WHERE source_path = ?1");
    row->bind_all(path);
    ASSERT_TRUE(*row->step()) << path;
    EXPECT_EQ(row->get_int64(0), dates.at(path)) << path;
  }
}

}  // namespace
}  // namespace zaltrin::commands
