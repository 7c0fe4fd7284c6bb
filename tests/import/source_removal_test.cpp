#include "worker/removal/source_removal.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "storage/copies/copy_to_storage.h"
#include "storage/db/database.h"
#include "storage/mark/storage_folder.h"
#include "storage/settings/settings_store.h"
#include "storage/settings/watch_folder.h"
#include "support/dead_mount.h"
#include "support/fake_app.h"
#include "support/fuse_mounts.h"
#include "support/jobs.h"
#include "support/log_capture.h"
#include "support/mount_namespace.h"
#include "support/refused_calls.h"
#include "support/temp_dir.h"
#include "util/uuid.h"
#include "worker/import/import.h"
#include "worker/removal/source_jobs.h"

namespace zaltrin::worker {
namespace {
namespace fs = std::filesystem;

int64_t count(core::AppState& state, const std::string& sql) {
  auto db = state.db.lock();
  auto query = (*db)->prepare(sql);
  return query && *query->step() ? query->get_int64(0) : -1;
}

// The entries of a folder, by name (empty when it is not there).
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Removal : public ::testing::Test {
 protected:
  void SetUp() override { app.run_setup(); }
  void TearDown() override { wait_for_waveform_threads(); }

  core::AppState& state() { return app.state(); }

  SourceRemoval remove(const fs::path& source, const fs::path& copy) {
    const CopiedSource request{source.string(), copy.string()};
    return remove_copied_sources(state(), std::span(&request, 1)).front();
  }

  // A job of the path, added by hand as the user adds one.
  void add_job(const fs::path& path) {
    auto added = import_paths(app, {path.string()});
    ASSERT_TRUE(added.has_value()) << added.error();
    ASSERT_EQ(added->added, 1u) << path;
  }

  int64_t intents() { return count(state(), "SELECT COUNT(*) FROM sources_set_aside"); }

  test::FakeApp app;
  test::TempDir dir;
};

// A source goes only for a copy of its own, and any job that works on its file keeps it: a job of its path,
// or of a path of any other name that leads to it (a link, a relative link, a chain of two, a link to its
// folder, a hard link), also a job added before the program kept the inode of each job's file. A link back
// to it, a hard link to it, other bytes or no copy never count, nor does the source itself.
TEST_F(Removal, ASourceGoesOnlyForACopyOfItsOwnThatNoJobWorksOn) {
  const fs::path store = dir / "store";
  const fs::path desk = dir / "desk";
  fs::create_directories(desk);
  auto no_job = [](const fs::path&) {};
  const struct {
    const char* what;
    std::function<void(const fs::path& source, const fs::path& copy)> make_copy;
    std::function<void(const fs::path& source)> make_job;
    SourceRemoval removal;
  } cases[] = {
      {"a copy", [](auto&, auto& copy) { test::write_file(copy, "recording"); }, no_job,
       SourceRemoval::Removed},
      {"a link back to the source", [](auto& source, auto& copy) { fs::create_symlink(source, copy); },
       no_job, SourceRemoval::Kept},
      {"a hard link to the source", [](auto& source, auto& copy) { fs::create_hard_link(source, copy); },
       no_job, SourceRemoval::Kept},
      {"other bytes", [](auto&, auto& copy) { test::write_file(copy, "RECORDING"); }, no_job,
       SourceRemoval::Kept},
      {"no copy", [](auto&, auto&) {}, no_job, SourceRemoval::Kept},
      {"the source itself", [](auto&, auto&) {}, no_job, SourceRemoval::Kept},
  };
  const struct {
    const char* what;
    std::function<void(const fs::path& source)> make_job;
  } jobs[] = {
      {"a job of its path", [&](auto& source) { add_job(source); }},
      {"a job through a link of another name",
       [&](auto& source) {
         fs::create_symlink(source, desk / ("interview-" + source.filename().string()));
         add_job(desk / ("interview-" + source.filename().string()));
       }},
      {"a job through a relative link",
       [&](auto& source) {
         const fs::path link = desk / ("relative-" + source.filename().string());
         fs::create_symlink(fs::path("..") / "in" / source.filename(), link);
         add_job(link);
       }},
      {"a job through a chain of two links",
       [&](auto& source) {
         const fs::path first = desk / ("first-" + source.filename().string());
         fs::create_symlink(source, first);
         fs::create_symlink(first, desk / ("second-" + source.filename().string()));
         add_job(desk / ("second-" + source.filename().string()));
       }},
      {"a job through a link to its folder",
       [&](auto& source) {
         const fs::path alias = dir / ("alias-" + source.stem().string());
         fs::create_directory_symlink(source.parent_path(), alias);
         add_job(alias / source.filename());
       }},
      {"a job through a hard link of another name",
       [&](auto& source) {
         fs::create_hard_link(source, desk / ("hard-" + source.filename().string()));
         add_job(desk / ("hard-" + source.filename().string()));
       }},
      {"a job through a link, added before inodes were kept",
       [&](auto& source) {
         fs::create_symlink(source, desk / ("old-" + source.filename().string()));
         test::insert_job(state(), {util::uuid_v7(), "queued", 1,
                                    (desk / ("old-" + source.filename().string())).string()});
       }},
  };
  int n = 0;
  auto try_case = [&](const std::string& what, const auto& make_copy, const auto& make_job,
                      SourceRemoval removal) {
    SCOPED_TRACE(what);
    const fs::path source = dir / "in" / (std::to_string(++n) + ".wav");
    const fs::path copy = what == "the source itself" ? source : store / source.filename();
    test::write_file(source, "recording");
    make_copy(source, copy);
    make_job(source);
    EXPECT_EQ(remove(source, copy), removal);
    EXPECT_EQ(fs::exists(source), removal != SourceRemoval::Removed);
    if (removal == SourceRemoval::Removed) {
      EXPECT_EQ(test::read_file(copy), "recording");
    }
  };
  for (const auto& c : cases) try_case(c.what, c.make_copy, c.make_job, c.removal);
  for (const auto& job : jobs)
    try_case(
        job.what, [](auto&, auto& copy) { test::write_file(copy, "recording"); }, job.make_job,
        SourceRemoval::Kept);
  EXPECT_EQ(intents(), 0);
  EXPECT_TRUE(entries(dir / "in" / std::string(SET_ASIDE_FOLDER)).empty());
}

// Jobs added before the inode of each job's file was kept get it from the start-up's back-fill: that of the
// regular file the path leads to, 0 for none.
TEST_F(Removal, JobsAddedBeforeInodesWereKeptGetTheirs) {
  test::write_file(dir / "a.wav", "a");
  fs::create_symlink(dir / "a.wav", dir / "link.wav");
  test::insert_job(state(), {"a", "queued", 1, (dir / "a.wav").string()});
  test::insert_job(state(), {"link", "queued", 2, (dir / "link.wav").string()});
  test::insert_job(state(), {"gone", "queued", 3, (dir / "gone.wav").string()});
  backfill_source_inodes(app);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "a.wav").c_str(), &info), 0);
  const auto inode = static_cast<int64_t>(info.st_ino);
  EXPECT_EQ(count(state(), "SELECT source_inode FROM jobs WHERE id = 'a'"), inode);
  EXPECT_EQ(count(state(), "SELECT source_inode FROM jobs WHERE id = 'link'"), inode);
  EXPECT_EQ(count(state(), "SELECT source_inode FROM jobs WHERE id = 'gone'"), 0);
}

// An archive from before inodes were kept whose recordings moved or were deleted (10,000 jobs that have no
// inode, and a back-fill not through them yet): the first question about a source looks at each once and
// keeps what it found, no file, so that no later question reads any of them.
TEST_F(Removal, JobsWhoseFilesAreGoneAreLookedAtOnce) {
  constexpr int JOBS = 10000;
  {
    auto db = state().db.lock();
    ASSERT_TRUE((*db)->exec("BEGIN"));
    for (int i = 0; i < JOBS; ++i)
      test::insert_job(**db, {fmt::format("gone-{:05}", i), "done", i,
                              (dir / "gone" / fmt::format("{:05}.wav", i)).string()});
    ASSERT_TRUE((*db)->exec("COMMIT"));
  }
  const fs::path source = dir / "in" / "rec.wav";
  test::write_file(source, "recording");
  EXPECT_FALSE(source_has_job(state(), source.string()));
  EXPECT_EQ(count(state(), "SELECT COUNT(*) FROM jobs WHERE source_inode IS NULL"), 0);
  EXPECT_EQ(count(state(), "SELECT COUNT(*) FROM jobs WHERE source_inode = 0"), JOBS);
  // The next question finds none of them: the index holds no job of the source's path or inode.
  EXPECT_FALSE(source_has_job(state(), source.string()));
}

// A job added before inodes were kept whose recording lies on a share that does not answer: its file may be
// the source, so the source stays, decided within the look's bound, and at once while that look still
// waits; the job stays without an inode, for a later look.
TEST_F(Removal, AJobOnAShareThatDoesNotAnswerKeepsTheSourceWithinTheBound) {
  const fs::path share = dir / "share";
  fs::create_directories(share);
  const fs::path source = dir / "in" / "rec.wav";
  test::write_file(source, "recording");
  test::DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  // The program as it starts with the share mounted: its mount table is that of the share's namespace.
  test::FakeApp started;
  started.run_setup();
  core::AppState& state = started.state();
  test::insert_job(state, {"on-share", "done", 1, (share / "rec.wav").string()});
  auto decided = std::async(std::launch::async, [&] {
    return std::pair(source_has_job(state, source.string()), source_has_job(state, source.string()));
  });
  if (decided.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    dead.cut();
    FAIL() << "the decision waits on the share";
  }
  EXPECT_EQ(decided.get(), std::pair(true, true));
  EXPECT_EQ(count(state, "SELECT COUNT(*) FROM jobs WHERE source_inode IS NULL"), 1);
  dead.cut();
}

// A job whose path can lead to no file (a link loop, a name too long) has that as its final answer: it
// holds back no other source, and is not looked at again.
TEST_F(Removal, AJobWhosePathLeadsToNoFileHoldsBackNoSource) {
  fs::create_directories(dir / "jobs");
  fs::create_symlink("loop", dir / "jobs" / "loop");
  const std::vector<fs::path> paths = {dir / "jobs" / "loop" / "rec.wav", dir / "jobs" / "loop",
                                       dir / "jobs" / (std::string(300, 'n') + ".wav")};
  for (size_t at = 0; at < paths.size(); ++at) {
    test::insert_job(state(), {fmt::format("no-file-{}", at), "done", 1, paths[at].string()});
    EXPECT_EQ(job_file_inode(paths[at].string()), 0) << paths[at];
  }
  const fs::path source = dir / "in" / "rec.wav";
  test::write_file(source, "recording");
  test::LogCapture log("watch");
  EXPECT_FALSE(source_has_job(state(), source.string()));
  EXPECT_EQ(count(state(), "SELECT COUNT(*) FROM jobs WHERE source_inode = 0"),
            static_cast<int64_t>(paths.size()));
  EXPECT_FALSE(source_has_job(state(), source.string()));
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// The question "does a job work on this file" asks an index, whatever the number of jobs: no statement
// reads every job.
TEST_F(Removal, TheJobsOfAFileAreFoundThroughAnIndex) {
  auto db = state().db.lock();
  auto plan = (*db)->prepare(
      "EXPLAIN QUERY PLAN SELECT source_path FROM jobs WHERE source_path = ?1 OR source_inode = ?2 OR "
      "source_inode IS NULL");
  ASSERT_TRUE(plan.has_value());
  std::string steps;
  while (*plan->step()) steps += plan->get_text(3) + "\n";
  EXPECT_EQ(steps.find("SCAN jobs"), std::string::npos) << steps;
  EXPECT_NE(steps.find("jobs_source_inode"), std::string::npos) << steps;
}

// A folder that refuses to let its sources go (a write-protected card) is said once per file, and again
// only when the refusal or the file changes.
TEST_F(Removal, ARefusedRemovalIsSaidOncePerFileUntilItChanges) {
  const fs::path source = dir / "in" / "rec.wav";
  test::write_file(source, "recording");
  test::write_file(dir / "store" / "rec.wav", "recording");
  test::LogCapture log("watch");
  auto try_removal = [&] { return remove(source, dir / "store" / "rec.wav"); };
  {
    test::Undeletable protect(source);
    if (protect.unavailable_reason()) GTEST_SKIP() << *protect.unavailable_reason();
    for (int scan = 0; scan < 10; ++scan) EXPECT_EQ(try_removal(), SourceRemoval::Failed);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN cannot remove " + source.string() +
                                                    ": Operation not permitted (os error 1)"});
  }
  test::write_file(source, "recording");  // the file changed: said again
  test::write_file(dir / "store" / "rec.wav", "recording");
  {
    test::Undeletable protect(source);
    EXPECT_EQ(try_removal(), SourceRemoval::Failed);
    EXPECT_EQ(try_removal(), SourceRemoval::Failed);
    EXPECT_EQ(log.lines().size(), 2u);
  }
  EXPECT_EQ(try_removal(), SourceRemoval::Removed);
  EXPECT_EQ(log.lines().back(), "INFO removed original " + source.string());
  EXPECT_EQ(intents(), 0);
}

// A folder that lets a name be added but not removed (append-only): setting the source aside fails
// whichever way it is tried, and nothing claims a removal. Ten tries say it once, and leave the recording
// under its name and no second name beside it.
TEST_F(Removal, AnAppendOnlyFolderKeepsItsRecordingsAndSaysSoOnce) {
  const fs::path in = dir / "in";
  const std::vector<std::string> names = {"a.wav", "b.wav"};
  for (const auto& name : names) {
    test::write_file(in / name, "recording " + name);
    test::write_file(dir / "store" / name, "recording " + name);
  }
  test::AppendOnly append_only(in);
  if (append_only.unavailable_reason()) GTEST_SKIP() << *append_only.unavailable_reason();
  test::LogCapture log("watch");
  std::vector<CopiedSource> batch;
  for (const auto& name : names) batch.push_back({(in / name).string(), (dir / "store" / name).string()});
  for (int scan = 0; scan < 10; ++scan) {
    EXPECT_EQ(remove_copied_sources(state(), batch),
              (std::vector<SourceRemoval>{SourceRemoval::Failed, SourceRemoval::Failed}));
  }
  std::vector<std::string> said;
  for (const auto& name : names)
    said.push_back("WARN cannot remove " + (in / name).string() + ": Operation not permitted (os error 1)");
  EXPECT_EQ(log.lines(), said);
  for (const auto& name : names) EXPECT_EQ(test::read_file(in / name), "recording " + name);
  for (const auto& aside : entries(in / std::string(SET_ASIDE_FOLDER)))
    EXPECT_TRUE(entries(in / std::string(SET_ASIDE_FOLDER) / aside).empty()) << aside;
  EXPECT_EQ(intents(), 0);
}

// The storage folder is a caching view of the watched folder (bindfs, with the kernel's cache of what it
// said): the "copy" is the source itself. Once the source is set aside, the view still shows the copy's
// name and attributes, but opening it fails: read back, it holds nothing, so the source comes back. Said
// once over many scans, and not set aside again.
TEST_F(Removal, ACopyThatIsTheSourceThroughACachingViewNeverLetsItGo) {
  const fs::path watched = dir / "watched";
  const fs::path view = dir / "view";
  test::write_file(watched / "talk.wav", "the only recording");
  test::CachingView caching(watched, view);
  if (caching.unavailable_reason()) GTEST_SKIP() << "no bindfs view: " << *caching.unavailable_reason();
  const fs::path source = watched / "talk.wav";
  const fs::path copy = view / "talk.wav";
  static const std::atomic<bool> never_canceled{false};
  ASSERT_EQ(storage::is_copy_of(copy.string(), source.string(), never_canceled), true);
  test::LogCapture log("watch");
  for (int scan = 0; scan < 10; ++scan) EXPECT_EQ(remove(source, copy), SourceRemoval::Kept);
  EXPECT_EQ(test::read_file(source), "the only recording");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN kept " + source.string() + ": its copy " +
                                                  copy.string() + " does not hold it when read again"});
  EXPECT_FALSE(fs::exists(watched / std::string(SET_ASIDE_FOLDER)));
  EXPECT_EQ(intents(), 0);
}

// A recorder that writes a new recording under the same name while the old one is being removed: the one
// set aside goes, by its copy, and the new one stays to be imported.
TEST_F(Removal, ANewRecordingUnderTheSameNameMeanwhileStays) {
  const fs::path source = dir / "in" / "REC001.wav";
  test::write_file(source, "the first recording");
  test::write_file(dir / "store" / "REC001.wav", "the first recording");
  set_removal_step_hook([&](std::string_view step) {
    if (step == "set aside") test::write_file(source, "the second recording");
  });
  const SourceRemoval removal = remove(source, dir / "store" / "REC001.wav");
  set_removal_step_hook(nullptr);
  EXPECT_EQ(removal, SourceRemoval::Removed);
  EXPECT_EQ(test::read_file(source), "the second recording");
  EXPECT_EQ(test::read_file(dir / "store" / "REC001.wav"), "the first recording");
  EXPECT_FALSE(fs::exists(dir / "in" / std::string(SET_ASIDE_FOLDER)));
  EXPECT_EQ(intents(), 0);
}

// A copy made before and never flushed (by another program, or a version that did not flush) reaches the
// disk before its source goes: a power cut right after the deletion leaves the recording in the copy. On a
// real ext4 disk, read back as the cut leaves it.
TEST_F(Removal, AnUnflushedCopyIsWrittenToTheDiskBeforeItsSourceGoes) {
  test::DiskImage disk(dir.path());
  if (disk.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *disk.unavailable_reason();
  const fs::path source = disk.root() / "card" / "rec.wav";
  const fs::path copy = disk.root() / "store" / "rec.wav";
  const std::string bytes = test::pattern_bytes(4 << 20);
  test::write_file(source, bytes);
  ASSERT_EQ(disk.flush(), std::nullopt);
  test::write_file(copy, bytes);

  EXPECT_EQ(remove(source, copy), SourceRemoval::Removed);
  ASSERT_EQ(disk.power_cut(), std::nullopt);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(test::size_if_present(copy), bytes.size());
  EXPECT_TRUE(test::read_file(copy) == bytes);
}

// An overlay whose upper layer is the storage folder shows the stored file in the watched folder under
// another device: by its bytes it is its own copy. Setting the source aside takes the "copy" away with it,
// so it comes back, and the pair is not set aside again at the next scan.
TEST_F(Removal, ASourceThatIsItsCopySeenThroughASecondMountStays) {
  const fs::path store = dir / "store";
  const fs::path watched = dir / "watched";
  test::write_file(store / "rec.wav", "recording");
  test::OverlayMount overlay(store, watched, dir.path());
  if (overlay.unavailable_reason()) GTEST_SKIP() << "no overlay: " << *overlay.unavailable_reason();
  const fs::path source = watched / "rec.wav";
  const fs::path copy = store / "rec.wav";
  static const std::atomic<bool> never_canceled{false};
  ASSERT_EQ(storage::is_copy_of(copy.string(), source.string(), never_canceled), true);
  for (int scan = 0; scan < 2; ++scan) {
    const auto changed_before = storage::stamp_at(copy.string());
    EXPECT_EQ(remove(source, copy), SourceRemoval::Kept);
    EXPECT_EQ(test::read_file(copy), "recording");
    if (scan == 1) {
      EXPECT_EQ(storage::stamp_at(copy.string()), changed_before);  // not set aside again
    }
  }
  EXPECT_EQ(storage::is_copy_of(copy.string(), source.string(), never_canceled), false);
  EXPECT_EQ(intents(), 0);
}

// An overlay mounted as the storage folder, its upper layer the watched folder that copies and deletes its
// recordings: each "copy" is its source as the overlay shows it, and the overlay's cache may still show it
// once the source is set aside. Read back, it is the set-aside file itself (its inode and the change time
// that setting it aside gave it), or it is gone: the source comes back, run after run.
TEST_F(Removal, ASourceThatAStorageOverlayShowsAsItsCopyStays) {
  const fs::path watched = dir / "watched";
  const fs::path store = dir / "store";
  fs::create_directories(watched);
  test::OverlayMount overlay(watched, store, dir.path());
  if (overlay.unavailable_reason()) GTEST_SKIP() << "no overlay: " << *overlay.unavailable_reason();
  for (int run = 0; run < 6; ++run) {
    const std::string name = "rec" + std::to_string(run) + ".wav";
    const std::string bytes = "recording " + std::to_string(run);
    test::write_file(watched / name, bytes);
    ASSERT_EQ(test::read_file(store / name), bytes);  // the overlay knows it from now on
    EXPECT_EQ(remove(watched / name, store / name), SourceRemoval::Kept);
    EXPECT_EQ(test::read_file(watched / name), bytes);
    EXPECT_EQ(intents(), 0);
  }
}

// A recorder's card as a FUSE driver shows FAT: no hard links, no rename that keeps its target, times
// rewritten by a rename. The source is set aside by a plain rename after a look, the copy read back against
// it by bytes, and it goes, once.
TEST_F(Removal, ASourceOnAFatCardGoesByItsBytes) {
  test::FatCard card(dir.path());
  if (card.unavailable_reason()) GTEST_SKIP() << "no FAT card: " << *card.unavailable_reason();
  const fs::path source = card.root() / "REC001.WAV";
  const std::string bytes = test::pattern_bytes(300000);
  test::write_file(source, bytes);
  test::write_file(dir / "store" / "REC001.WAV", bytes);
  test::LogCapture log("watch");
  EXPECT_EQ(remove(source, dir / "store" / "REC001.WAV"), SourceRemoval::Removed);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(entries(card.root()).empty());
  EXPECT_TRUE(test::read_file(dir / "store" / "REC001.WAV") == bytes);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO removed original " + source.string()});
  EXPECT_EQ(intents(), 0);
}

// A share that refuses the rename that keeps its target (EINVAL) and hard links with EACCES (sftp to a FAT
// disk) but renames and deletes: its sources go.
TEST_F(Removal, ASourceOnAShareThatRefusesLinksGoes) {
  const fs::path source = dir / "in" / "rec.wav";
  test::write_file(source, "recording");
  test::write_file(dir / "store" / "rec.wav", "recording");
  std::optional<std::string> refused;
  SourceRemoval removal = SourceRemoval::Kept;
  std::thread share([&] {
    refused = test::refuse_calls_on_this_thread({{SYS_renameat2, EINVAL}, {SYS_linkat, EACCES}});
    if (!refused) removal = remove(source, dir / "store" / "rec.wav");
  });
  share.join();
  if (refused) GTEST_SKIP() << *refused;
  EXPECT_EQ(removal, SourceRemoval::Removed);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(test::read_file(dir / "store" / "rec.wav"), "recording");
  EXPECT_TRUE(entries(dir / "in").empty());
  EXPECT_EQ(intents(), 0);
}

// A view that lets a file be renamed and linked but refuses every deletion (bindfs --delete-deny): its
// sources can never go. Ten scans say so once and leave each under its name alone, with no second name
// anywhere; after the first scan nothing more is made in the folder (that one leaves its empty hidden
// folder, which the view does not let go).
TEST_F(Removal, AViewThatRefusesEveryDeletionKeepsItsRecordingsWithoutSecondNames) {
  const fs::path in = dir / "in";
  const fs::path view = dir / "view";
  test::write_file(in / "rec.wav", "recording");
  test::write_file(dir / "store" / "rec.wav", "recording");
  test::FuseProgramMount refusing({"bindfs", "-f", "--delete-deny", in.string(), view.string()}, view);
  if (refusing.unavailable_reason()) GTEST_SKIP() << "no bindfs view: " << *refusing.unavailable_reason();
  const fs::path source = view / "rec.wav";
  const fs::path hidden = in / std::string(SET_ASIDE_FOLDER);
  test::LogCapture log("watch");
  std::vector<std::string> after_first;
  for (int scan = 0; scan < 10; ++scan) {
    EXPECT_EQ(remove(source, dir / "store" / "rec.wav"), SourceRemoval::Failed);
    if (scan == 0) after_first = entries(hidden);
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN cannot remove " + source.string() +
                                                  ": Operation not permitted (os error 1)"});
  EXPECT_EQ(test::read_file(in / "rec.wav"), "recording");
  struct stat info {};
  ASSERT_EQ(::stat((in / "rec.wav").c_str(), &info), 0);
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_EQ(entries(in), (std::vector<std::string>{std::string(SET_ASIDE_FOLDER), "rec.wav"}));
  EXPECT_EQ(entries(hidden), after_first);
  EXPECT_LE(after_first.size(), 1u);
  for (const auto& place : after_first) EXPECT_TRUE(entries(hidden / place).empty()) << place;
  EXPECT_EQ(intents(), 0);
}

// What a start finds written down is put back, in any folder: under its name, or beside it under a free
// numbered name when something took the name meanwhile (said, with both). An intent whose source went
// before the crash is struck out. A folder of the user's own that happens to bear the hidden folder's name
// is never touched.
TEST_F(Removal, AStartPutsBackExactlyWhatWasSetAside) {
  const fs::path in = dir / "in";
  const fs::path aside = in / std::string(SET_ASIDE_FOLDER);
  test::write_file(aside / "u1" / "a.wav", "a");
  test::write_file(aside / "u2" / "b.wav", "b");
  test::write_file(in / "b.wav", "a new recording under the same name");
  test::write_file(aside / "memo.wav", "the user's own");
  {
    auto db = state().db.lock();
    for (const auto& [set_aside, source] :
         std::vector<std::pair<fs::path, fs::path>>{{aside / "u1" / "a.wav", in / "a.wav"},
                                                    {aside / "u2" / "b.wav", in / "b.wav"},
                                                    {aside / "u3" / "c.wav", in / "c.wav"}}) {
      ASSERT_TRUE(
          (*db)->execute("INSERT INTO sources_set_aside (aside_path, source_path, set_at) VALUES (?1, ?2, 1)",
                         set_aside.string(), source.string()));
    }
  }
  test::LogCapture log("watch");
  put_back_sources_set_aside_here(state());
  EXPECT_EQ(test::read_file(in / "a.wav"), "a");
  EXPECT_EQ(test::read_file(in / "b.wav"), "a new recording under the same name");
  EXPECT_EQ(test::read_file(in / "b (2).wav"), "b");
  EXPECT_FALSE(fs::exists(in / "c.wav"));
  EXPECT_EQ(entries(aside), std::vector<std::string>{"memo.wav"});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO put back " + (in / "a.wav").string(),
                                                   "WARN put back " + (in / "b.wav").string() + " as " +
                                                       (in / "b (2).wav").string() + ": its name was taken",
                                                   "INFO put back " + (in / "b.wav").string()}));
  EXPECT_EQ(intents(), 0);
}

// The moments of a removal at which a crash may cut it short.
const std::vector<std::string> REMOVAL_MOMENTS = {"flushed",   "noted",   "set aside",
                                                  "read back", "deleted", "struck"};

// Runs the removal of request in a process of its own on the database at db_path, and kills it (SIGKILL) at
// that moment.
void kill_removal_at(const std::string& moment, const fs::path& db_path, const CopiedSource& request) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    core::AppState state(*storage::open_db(db_path));
    set_removal_step_hook([&](std::string_view step) {
      if (step == moment) ::kill(::getpid(), SIGKILL);
    });
    (void)remove_copied_sources(state, std::span(&request, 1));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Once the source was set aside, a start finishes the removal: its copy holds it.
bool set_aside_by(const std::string& moment) {
  return moment != "flushed" && moment != "noted";
}

// Whether the source was deleted before the kill.
bool deleted_by(const std::string& moment) {
  return moment == "deleted" || moment == "struck";
}

// The settings' watched folders: this one, whose recordings go once copied, or none.
void set_deleting_folder(core::AppState& state, const std::optional<fs::path>& folder) {
  std::vector<storage::WatchFolder> folders;
  if (folder) folders.push_back({folder->string(), false, true, true});
  auto db = state.db.lock();
  ASSERT_TRUE(storage::set_setting(**db, "watch_folders", storage::watch_folders_to_json(folders).dump()));
}

// A removal killed at each of its moments, then a start: the recording is never lost, doubled or hidden. A
// source not yet set aside is where it was and the next scan removes it; one set aside is finished (its
// copy reads back whole), not put back to be imported again, and nothing waits set aside. When its folder's
// copy and delete was turned off before the start, the user's latest setting holds: it is put back.
TEST(RemovalCrash, AKillAtEachMomentLeavesTheRecordingWholeAndTheStartFinishesTheWork) {
  for (const bool still_deletes : {true, false}) {
    for (const std::string& moment : REMOVAL_MOMENTS) {
      SCOPED_TRACE(moment + (still_deletes ? "" : ", then turned off"));
      test::TempDir dir;
      const fs::path db_path = dir / "zlt.db";
      ASSERT_TRUE(storage::open_db(db_path).has_value());
      const fs::path source = dir / "in" / "rec.wav";
      const fs::path copy = dir / "store" / "rec.wav";
      const std::string bytes = test::pattern_bytes(1 << 20);
      test::write_file(source, bytes);
      test::write_file(copy, bytes);
      const CopiedSource request{source.string(), copy.string()};
      kill_removal_at(moment, db_path, request);

      core::AppState state(*storage::open_db(db_path));
      set_deleting_folder(state, still_deletes ? std::optional(dir / "in") : std::nullopt);
      put_back_sources_set_aside_here(state);
      const bool gone = still_deletes ? set_aside_by(moment) : deleted_by(moment);
      EXPECT_EQ(fs::exists(source), !gone);
      if (!gone) {
        EXPECT_TRUE(test::read_file(source) == bytes);
      }
      EXPECT_TRUE(test::read_file(copy) == bytes);
      EXPECT_EQ(entries(dir / "in"), gone ? std::vector<std::string>{} : std::vector<std::string>{"rec.wav"});
      EXPECT_EQ(count(state, "SELECT COUNT(*) FROM sources_set_aside"), 0);
      if (!gone && still_deletes) {
        EXPECT_EQ(remove_copied_sources(state, std::span(&request, 1)).front(), SourceRemoval::Removed);
        EXPECT_FALSE(fs::exists(source));
      }
    }
  }
}

// Killed with REC001.WAV set aside, and the recorder writes a new REC001.WAV before the next start: the
// start finishes the old one, whose copy holds it ("removed original"), rather than putting it back beside
// the new one as "REC001 (2).WAV" to be imported and transcribed again. The new one stays, to be imported.
TEST(RemovalCrash, ASetAsideRecordingWhoseCopyHoldsItIsFinishedNotPutBackBesideANewOne) {
  test::TempDir dir;
  const fs::path db_path = dir / "zlt.db";
  ASSERT_TRUE(storage::open_db(db_path).has_value());
  const fs::path source = dir / "card" / "REC001.WAV";
  const fs::path copy = dir / "store" / "REC001.WAV";
  test::write_file(source, "the first recording");
  test::write_file(copy, "the first recording");
  kill_removal_at("set aside", db_path, {source.string(), copy.string()});
  test::write_file(source, "the second recording");

  core::AppState state(*storage::open_db(db_path));
  set_deleting_folder(state, dir / "card");
  test::LogCapture log("watch");
  put_back_sources_set_aside_here(state);
  EXPECT_EQ(entries(dir / "card"), std::vector<std::string>{"REC001.WAV"});
  EXPECT_EQ(test::read_file(source), "the second recording");
  EXPECT_EQ(test::read_file(copy), "the first recording");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO removed original " + source.string()});
  EXPECT_EQ(count(state, "SELECT COUNT(*) FROM sources_set_aside"), 0);
}

// A crash left a recording set aside on a card that is away at the next start: its intent stays (the
// bare mount point is not its folder), and once the card is back the start finishes it.
TEST(RemovalCrash, AnIntentStaysUntilItsFolderIsBack) {
  test::TempDir dir;
  test::DiskImage card(dir / "card");
  if (card.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *card.unavailable_reason();
  const fs::path db_path = dir / "zlt.db";
  ASSERT_TRUE(storage::open_db(db_path).has_value());
  const fs::path source = card.root() / "REC001.WAV";
  const fs::path copy = dir / "store" / "REC001.WAV";
  const std::string bytes = test::pattern_bytes(1 << 16);
  test::write_file(source, bytes);
  test::write_file(copy, bytes);
  kill_removal_at("set aside", db_path, {source.string(), copy.string()});
  ASSERT_EQ(card.unplug(), std::nullopt);
  {
    core::AppState state(*storage::open_db(db_path));
    set_deleting_folder(state, card.root());
  }
  for (int start = 0; start < 2; ++start) {
    core::AppState state(*storage::open_db(db_path));
    put_back_sources_set_aside_here(state);
    EXPECT_EQ(count(state, "SELECT COUNT(*) FROM sources_set_aside"), 1);
  }
  ASSERT_EQ(card.plug_in(), std::nullopt);
  core::AppState state(*storage::open_db(db_path));
  put_back_sources_set_aside_here(state);
  EXPECT_EQ(count(state, "SELECT COUNT(*) FROM sources_set_aside"), 0);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_FALSE(fs::exists(card.root() / std::string(SET_ASIDE_FOLDER)));
  EXPECT_TRUE(test::read_file(copy) == bytes);
}

// The power goes at each moment of a removal, the database and the storage folder on one disk and the
// watched folder on another, both cut: after the disks are mounted again and the program starts, the
// recording is in its copy, whole, and the source is where it was or gone, never hidden in the set-aside
// folder, and no intent waits. Each disk writes its journal only when flushed, so a cut loses every change
// that was not flushed; the rename that sets the source aside is taken as written (the journal's own
// commit every few seconds may write it at any time).
TEST(RemovalPowerCut, APowerCutAtEachMomentOnTwoDisksHidesNothing) {
  for (const std::string& moment : REMOVAL_MOMENTS) {
    SCOPED_TRACE(moment);
    test::TempDir dir;
    test::DiskImage storage_disk(dir / "storage-disk", {.journal = test::DiskJournal::OnFlushOnly});
    test::DiskImage watched_disk(dir / "watched-disk",
                                 {.journal = test::DiskJournal::OnFlushOnly, .own_namespace = false});
    if (storage_disk.unavailable_reason())
      GTEST_SKIP() << "no disk image: " << *storage_disk.unavailable_reason();
    if (watched_disk.unavailable_reason())
      GTEST_SKIP() << "no disk image: " << *watched_disk.unavailable_reason();
    const fs::path db_path = storage_disk.root() / "zlt.db";
    ASSERT_TRUE(storage::open_db(db_path).has_value());
    {
      core::AppState state(*storage::open_db(db_path));
      set_deleting_folder(state, watched_disk.root() / "in");
    }
    const fs::path source = watched_disk.root() / "in" / "rec.wav";
    const fs::path copy = storage_disk.root() / "store" / "rec.wav";
    const std::string bytes = test::pattern_bytes(1 << 20);
    test::write_file(source, bytes);
    test::write_file(copy, bytes);
    ASSERT_EQ(storage_disk.flush(), std::nullopt);
    ASSERT_EQ(watched_disk.flush(), std::nullopt);
    const CopiedSource request{source.string(), copy.string()};
    {
      core::AppState state(*storage::open_db(db_path));
      set_removal_step_hook([&](std::string_view step) {
        if (step == "set aside") (void)watched_disk.flush();
        if (step != moment) return;
        ASSERT_EQ(watched_disk.cut_power(), std::nullopt);
        ASSERT_EQ(storage_disk.cut_power(), std::nullopt);
      });
      (void)remove_copied_sources(state, std::span(&request, 1));
      set_removal_step_hook(nullptr);
    }
    ASSERT_EQ(watched_disk.mount_again(), std::nullopt);
    ASSERT_EQ(storage_disk.mount_again(), std::nullopt);

    core::AppState state(*storage::open_db(db_path));
    put_back_sources_set_aside_here(state);
    EXPECT_TRUE(test::read_file(copy) == bytes);
    const auto left = entries(watched_disk.root() / "in");
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"rec.wav"}) << left.size();
    if (!left.empty()) {
      EXPECT_TRUE(test::read_file(source) == bytes);
    }
    EXPECT_EQ(count(state, "SELECT COUNT(*) FROM sources_set_aside"), 0);
  }
}

}  // namespace
}  // namespace zaltrin::worker
