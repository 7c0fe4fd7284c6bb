/*
 * Tests the unpacking, replacing, reporting and start-up clean-up of the model folder
 * models/gigaam, first by direct calls, then through the whole download task. The direct tests
 * build small archives from entry lists in a temporary folder and compare what stands on disk
 * afterwards. The download tests add a fake app and a loopback server, and judge the task by the
 * order of its events as well as by the files it leaves. Many failure tests share one pattern: an
 * earlier installation with one-letter contents is planted, the operation fails, and those
 * contents must still be there with no staging folder beside them.
 */
#include "download/gigaam.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "support/archives.h"
#include "support/fake_app.h"
#include "support/loopback_server.h"
#include "support/small_folder.h"
#include "support/temp_dir.h"

namespace zaltrin::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TarEntry;

// Held as a std::string so that entry paths can be joined with +, as in TOP + "/tokens.txt".
const std::string TOP(GIGAAM_ARCHIVE_TOP_FOLDER);

// File names (and sizes) directly in a folder, sorted; empty when it is missing.
std::vector<std::string> listing(const fs::path& dir) {
  // Sub-folders are listed by name too, but not entered. The error_code overloads turn a missing
  // folder into an end iterator instead of an exception, so a test sees an empty list and fails on
  // the comparison.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// A file's text, or only its length when it is long (a model that replaced a small one by mistake).
std::string short_text(const fs::path& path) {
  // With the limit of 64, a planted "M" comes back as it is, while a 1 MiB model that took its
  // place reads "1048576 bytes" in the failure message.
  const std::string text = test::read_file(path);
  return text.size() <= 64 ? text : std::to_string(text.size()) + " bytes";
}

// The paths are built from one another in the order they are declared, so dir has to stay first,
// and data and models before the members that use them.
class GigaamTest : public ::testing::Test {
 protected:
  // Each call writes to the same path, so a test that loops over cases has one archive at a time,
  // the latest.
  fs::path archive(const std::vector<TarEntry>& entries) {
    const fs::path path = dir / "archive.tar.bz2";
    test::write_tar_bz2(path, entries);
    return path;
  }

  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path models = data / "models";
  fs::path installed = models / "gigaam";
  fs::path staging = models / "gigaam-staging";
  fs::path outside = dir / "outside";
};

TEST_F(GigaamTest, OnlyTheTwoModelFilesAreKeptAndStagingIsRemoved) {
  const fs::path path = archive(test::gigaam_archive_entries("MODEL", "TOKENS"));
  ASSERT_TRUE(extract_gigaam_archive(data, path).has_value());
  // The list is compared whole, so any further file that reached the installed folder would fail
  // here.
  EXPECT_EQ(listing(installed), (std::vector<std::string>{"model.int8.onnx", "tokens.txt"}));
  EXPECT_EQ(test::read_file(installed / "model.int8.onnx"), "MODEL");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(path));  // the caller deletes the archive
  // 11 bytes are the 5 of "MODEL" and the 6 of "TOKENS": the size is that of the installed files,
  // not of the archive.
  EXPECT_EQ(gigaam_info_to_json(gigaam_status(data)).dump(),
            R"({"installed":true,"sizeBytes":11,"sizeHintMb":156})");
}

TEST_F(GigaamTest, ASecondExtractionReplacesTheFolderAndStartsFromAnEmptyStaging) {
  // A file that no archive holds shows whether the folder is replaced or merely written into: it
  // must be gone after the extraction.
  test::write_file(installed / "placed-by-hand.txt", "x");
  test::write_file(installed / "model.int8.onnx", "old");
  ASSERT_TRUE(
      extract_gigaam_archive(data, archive(test::gigaam_archive_entries("NEW", "TOKENS"))).has_value());
  EXPECT_EQ(listing(installed), (std::vector<std::string>{"model.int8.onnx", "tokens.txt"}));
  EXPECT_EQ(test::read_file(installed / "model.int8.onnx"), "NEW");

  // A staging folder left by a failed run: its stale tokens must not complete an archive without them.
  test::write_file(staging / "unpacked" / TOP / "tokens.txt", "stale");
  // The stale file is planted at two depths, under "unpacked" and directly in staging, so the test
  // does not hang on which of them the extraction reads.
  test::write_file(staging / TOP / "tokens.txt", "stale");
  const fs::path path = archive({{TOP, "", TarEntry::Type::Folder}, {TOP + "/model.int8.onnx", "NEWER"}});
  EXPECT_FALSE(extract_gigaam_archive(data, path).has_value());
  // "NEW" and not "NEWER": a model that unpacked well must not be installed alone when its tokens
  // are missing.
  EXPECT_EQ(test::read_file(installed / "model.int8.onnx"), "NEW");
  EXPECT_EQ(test::read_file(installed / "tokens.txt"), "TOKENS");
}

// An archive without both model files as regular files installs nothing, says which file it lacks, and
// leaves the earlier installation and no staging folder.
TEST_F(GigaamTest, AnIncompleteArchiveKeepsTheEarlierInstallation) {
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    std::string missing;
  };
  // The first case lacks both files under the top folder and expects the model to be named, so the
  // model is looked for before the tokens. The last case has the right path, but as a folder,
  // which must not pass for the file.
  const std::vector<Case> cases{
      {"no top folder",
       {{"other/model.int8.onnx", "MODEL"}, {"other/tokens.txt", "TOKENS"}},
       "model.int8.onnx"},
      {"no tokens", {{TOP + "/model.int8.onnx", "MODEL"}, {TOP + "/README.md", "r"}}, "tokens.txt"},
      {"no model", {{TOP + "/tokens.txt", "TOKENS"}}, "model.int8.onnx"},
      {"a folder in the model's place",
       {{TOP + "/model.int8.onnx", "", TarEntry::Type::Folder},
        {TOP + "/model.int8.onnx/part", "MODEL"},
        {TOP + "/tokens.txt", "TOKENS"}},
       "model.int8.onnx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh models folder, so that nothing a previous case left can
    // decide the outcome.
    fs::remove_all(models);
    test::write_file(installed / "model.int8.onnx", "M");
    test::write_file(installed / "tokens.txt", "T");

    auto result = extract_gigaam_archive(data, archive(c.entries));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "the GigaAM archive holds no file " + TOP + "/" + c.missing);
    EXPECT_EQ(listing(installed), (std::vector<std::string>{"model.int8.onnx", "tokens.txt"}));
    EXPECT_EQ(test::read_file(installed / "model.int8.onnx"), "M");
    EXPECT_EQ(test::read_file(installed / "tokens.txt"), "T");
    EXPECT_FALSE(fs::exists(staging));
  }
}

TEST_F(GigaamTest, AMissingArchiveAndAForeignFileFailWithTheirTexts) {
  // The text carries the system's message and its number, here ENOENT, which is 2.
  EXPECT_EQ(extract_gigaam_archive(data, dir / "none.tar.bz2").error(),
            "No such file or directory (os error 2)");
  test::write_file(dir / "plain.txt", "not an archive at all");
  auto result = extract_gigaam_archive(data, dir / "plain.txt");
  ASSERT_FALSE(result.has_value());
  // Only the presence of a text is checked here, as its wording is not fixed by this test.
  EXPECT_FALSE(result.error().empty());
}

// Each hostile archive fails naming its entry, writes nothing outside staging and leaves the
// installation as it was.
TEST_F(GigaamTest, HostileArchivesAreRefused) {
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    std::string entry;  // named in the error
  };
  fs::create_directories(outside);
  const std::string victim = (outside / "victim").string();
  // The link cases come in pairs: the first entry makes the link, the second would write through
  // it, into the outside folder or over the content of "victim". The first case puts a good entry
  // before the bad one, so there is something already unpacked to clear away.
  const std::vector<Case> cases{
      {"a dot-dot path after a good entry", {{TOP + "/model.int8.onnx", "MODEL"}, {"../x", "evil"}}, "../x"},
      {"a dot-dot inside the path", {{TOP + "/../../outside/x", "evil"}}, TOP + "/../../outside/x"},
      {"an absolute path", {{(outside / "abs").string(), "evil"}}, (outside / "abs").string()},
      {"a link to an outside folder, then a file through it",
       {{"lnk", "", TarEntry::Type::Symlink, outside.string()}, {"lnk/x", "evil"}},
       "lnk"},
      {"a hard link to an outside file, then a file of that name",
       {{"hl", "", TarEntry::Type::Hardlink, victim}, {"hl", "evil"}},
       "hl"},
      {"a device node", {{"dev", "", TarEntry::Type::CharDevice}}, "dev"},
      {"a FIFO", {{"fifo", "", TarEntry::Type::Fifo}}, "fifo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are rebuilt for each case: the outside folder with its single file, and the
    // installation. A file that escaped in one case cannot be blamed on the next.
    fs::remove_all(outside);
    fs::remove_all(models);
    test::write_file(victim, "precious");
    test::write_file(installed / "model.int8.onnx", "M");
    test::write_file(installed / "tokens.txt", "T");
    const fs::path path = archive(c.entries);

    auto result = extract_gigaam_archive(data, path);
    ASSERT_FALSE(result.has_value());
    // The entry's name is searched for within the message, and the whole message is printed when
    // it is not found.
    EXPECT_NE(result.error().find(c.entry), std::string::npos) << result.error();
    EXPECT_EQ(listing(outside), (std::vector<std::string>{"victim"}));
    EXPECT_EQ(test::read_file(victim), "precious");
    EXPECT_EQ(listing(installed), (std::vector<std::string>{"model.int8.onnx", "tokens.txt"}));
    EXPECT_EQ(test::read_file(installed / "model.int8.onnx"), "M");
    EXPECT_FALSE(fs::exists(staging));  // nor what was unpacked before the refused entry
  }
}

TEST_F(GigaamTest, AnEntryDeclaringMoreThanTheBoundIsRefusedBeforeItIsWritten) {
  const fs::path path = dir / "bomb.tar.bz2";
  // The header alone claims 100 GiB, so no large file is needed. The uint64_t matters: 100 << 30
  // does not fit in a 32-bit int.
  test::write_tar_bz2_declaring(path, TOP + "/model.int8.onnx", uint64_t{100} << 30);
  auto result = extract_gigaam_archive(data, path);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find(TOP + "/model.int8.onnx"), std::string::npos) << result.error();
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(installed));
}

// An archive whose model is larger than the room left: libarchive's failed and short writes end the
// extraction with the file system's text; the earlier installation stays whole and staging goes.
TEST(GigaamFullDisk, AnExtractionThatFillsTheDiskKeepsTheEarlierInstallation) {
  test::TempDir dir;
  const fs::path archive = dir / "archive.tar.bz2";
  // The archive lies in an ordinary temporary folder and takes none of the small disk's room. Its
  // model of 1 MiB is four times the 256 KiB that the disk is asked to offer.
  test::write_tar_bz2(archive, test::gigaam_archive_entries(test::pattern_bytes(1 << 20), "TOKENS"));
  test::SmallFolder folder(256 * 1024);
  // Where no small folder can be set up, the test is skipped with the reason rather than failed.
  if (folder.kind() == test::SmallFolder::Kind::None) GTEST_SKIP() << folder.unavailable_reason();
  const fs::path data = folder / "data";
  const fs::path installed = data / "models" / "gigaam";
  test::write_file(installed / "model.int8.onnx", "M");
  test::write_file(installed / "tokens.txt", "T");

  auto result = extract_gigaam_archive(data, archive);
  ASSERT_FALSE(result.has_value()) << folder.describe();
  EXPECT_EQ(result.error(), folder.full_error());
  EXPECT_EQ(listing(installed), (std::vector<std::string>{"model.int8.onnx", "tokens.txt"}));
  EXPECT_EQ(short_text(installed / "model.int8.onnx"), "M");
  EXPECT_EQ(short_text(installed / "tokens.txt"), "T");
  EXPECT_FALSE(fs::exists(data / "models" / "gigaam-staging"));
}

TEST_F(GigaamTest, NoSetIdBitsAreRestored) {
  // Mode 06755 is set-user-ID and set-group-ID on top of rwxr-xr-x.
  const fs::path path = archive({{TOP, "", TarEntry::Type::Folder},
                                 {TOP + "/model.int8.onnx", "M", TarEntry::Type::File, "", 06755},
                                 {TOP + "/tokens.txt", "T"}});
  ASSERT_TRUE(extract_gigaam_archive(data, path).has_value());
  // The word struct is needed, because stat is also the name of the function called below.
  struct stat info {};
  ASSERT_EQ(::stat((installed / "model.int8.onnx").c_str(), &info), 0);
  // The mask 07000 covers the sticky bit as well as the two set-ID bits; the ordinary permissions
  // are not checked.
  EXPECT_EQ(info.st_mode & 07000, 0u);
}

// Start-up after a crash: the staging folder goes, and an earlier installation it holds aside (the crash
// came between the two renames of a file system that cannot exchange folders) comes back first. Folders
// and files that only look like it stay.
TEST_F(GigaamTest, StartUpRemovesWhatAnInterruptedExtractionLeft) {
  // Each differs from models/gigaam-staging in one way: a longer name, the wrong parent, a place
  // inside the installation, or a partial download beside it.
  const std::vector<fs::path> look_alikes{models / "gigaam-staging.old" / "x", data / "gigaam-staging" / "x",
                                          models / "gigaam" / "gigaam-staging" / "x",
                                          models / "gigaam.tar.bz2.part"};
  for (const fs::path& path : look_alikes) test::write_file(path, "user's");
  test::write_file(installed / "model.int8.onnx", "M");
  test::write_file(installed / "tokens.txt", "T");

  // First state: cut off while unpacking. The installation was not touched yet, so staging simply
  // goes.
  test::write_file(staging / "unpacked" / TOP / "model.int8.onnx", "cut short");
  remove_extraction_leftovers(data);
  EXPECT_FALSE(fs::exists(staging));
  // The "gigaam-staging" in this list is the look-alike inside the installation, which has to
  // survive.
  EXPECT_EQ(listing(installed),
            (std::vector<std::string>{"gigaam-staging", "model.int8.onnx", "tokens.txt"}));

  // Second state: the old folder has been moved aside to "previous" and the new one is not in
  // place yet. The rename needs staging to exist, hence the folder is made first. The clean-up
  // must bring back "M", not promote the "NEW" that stands ready.
  fs::create_directories(staging);
  fs::rename(installed, staging / "previous");
  test::write_file(staging / "gigaam" / "model.int8.onnx", "NEW");
  remove_extraction_leftovers(data);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(test::read_file(installed / "model.int8.onnx"), "M");
  EXPECT_EQ(test::read_file(installed / "tokens.txt"), "T");

  // The swap was done: what stands aside is the replaced installation.
  test::write_file(staging / "previous" / "model.int8.onnx", "OLDER");
  remove_extraction_leftovers(data);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(test::read_file(installed / "model.int8.onnx"), "M");
  for (const fs::path& path : look_alikes) EXPECT_EQ(test::read_file(path), "user's") << path;
}

TEST(GigaamStatus, WithoutAFolderNothingIsInstalled) {
  test::TempDir dir;
  EXPECT_EQ(gigaam_info_to_json(gigaam_status(dir.path())).dump(),
            R"({"installed":false,"sizeBytes":0,"sizeHintMb":156})");
  // The model without its tokens does not count as installed, yet its 5 bytes are still reported.
  // The 100 bytes in the sub-folder are left out.
  test::write_file(dir / "models" / "gigaam" / "model.int8.onnx", "12345");
  test::write_file(dir / "models" / "gigaam" / "sub" / "big", std::string(100, 'b'));
  const GigaamInfo info = gigaam_status(dir.path());
  EXPECT_FALSE(info.installed);
  EXPECT_EQ(info.size_bytes, 5u);  // a sub-folder counts 0
}

// Runs the real task against a local server. The member order matters here too: archive_path needs
// files, and models needs app.
class GigaamDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_setup();
    test::write_tar_bz2(archive_path, test::gigaam_archive_entries(std::string(4000, 'm'), "tokens"));
    // The file is read back because the same bytes are served, hashed and later compared with what
    // is kept on disk.
    archive_bytes = test::read_file(archive_path);
    server.serve("/gigaam.tar.bz2", archive_bytes);
  }

  // Enters the flag in the app's table of downloads, then runs the task on the calling thread, so
  // its events and files can be checked as soon as this returns. The checksum is taken from
  // archive_bytes, so verification passes whenever the server sends those bytes.
  void download() {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    (*app.state().downloads.lock())->emplace("gigaam", flag);
    DownloadRegistration registration(app, "gigaam", flag);
    download_gigaam_task(app, {server.url("/gigaam.tar.bz2"), test::sha256_hex(archive_bytes)}, registration);
  }

  test::FakeApp app;
  test::TempDir files;
  fs::path archive_path = files / "gigaam.tar.bz2";
  std::string archive_bytes;
  test::LoopbackServer server;
  fs::path models = app.app_data_dir() / "models";
};

TEST_F(GigaamDownloadTest, DownloadsVerifiesExtractsAndReportsTheInstalledSize) {
  download();
  EXPECT_EQ(listing(models / "gigaam"), (std::vector<std::string>{"model.int8.onnx", "tokens.txt"}));
  EXPECT_FALSE(fs::exists(models / "gigaam-staging"));
  EXPECT_FALSE(fs::exists(models / "gigaam.tar.bz2.part"));
  std::vector<std::string> states;
  for (const auto& event : app.events()) {
    ASSERT_EQ(event.name, "gigaam:progress");
    EXPECT_FALSE(event.payload.contains("id"));
    states.push_back(event.payload["state"]);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"downloading", "verifying", "extracting", "done"}));
  const auto events = app.events();
  // The third event, "extracting", still counts the bytes of the archive. The final one switches
  // to the installed size: 4000 for the model plus 6 for "tokens" makes 4006.
  EXPECT_EQ(events[2].payload["downloaded"], archive_bytes.size());
  EXPECT_EQ(events.back().payload.dump(), R"({"downloaded":4006,"total":4006,"state":"done","error":null})");
  // The registration ended with download(), and with it the entry in the table.
  EXPECT_FALSE(is_downloading(app, "gigaam"));
}

// An archive kept whole (a quit while verifying, or a failed extraction) meets 416 on the next try: it
// is checked and unpacked without being fetched again.
TEST_F(GigaamDownloadTest, AnArchiveKeptWholeIsInstalledOnTheNextTry) {
  fs::create_directories(models);
  test::write_file(models / "gigaam.tar.bz2.part", archive_bytes);
  download();
  std::vector<std::string> states;
  for (const auto& event : app.events()) states.push_back(event.payload["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"verifying", "extracting", "done"}));
  // For an archive of N bytes the last offset is N-1, so a range starting at N cannot be met; that
  // is what brings the 416. No "downloading" event may appear above.
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(archive_bytes.size()) + "-");
  EXPECT_TRUE(gigaam_status(app.app_data_dir()).installed);
  EXPECT_FALSE(fs::exists(models / "gigaam.tar.bz2.part"));
}

TEST_F(GigaamDownloadTest, AFailedExtractionKeepsTheVerifiedArchive) {
  // The checksum handed to the task is that of this bad archive, so verification succeeds and the
  // failure comes from the extraction.
  test::write_tar_bz2(archive_path, {{"../escape", "x"}});
  archive_bytes = test::read_file(archive_path);
  server.serve("/bad.tar.bz2", archive_bytes);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    DownloadRegistration registration(app, "gigaam", flag);
    download_gigaam_task(app, {server.url("/bad.tar.bz2"), test::sha256_hex(archive_bytes)}, registration);
  }
  const auto last = app.events().back().payload;
  EXPECT_EQ(last["state"], "error");
  EXPECT_EQ(last["downloaded"], 0);
  EXPECT_NE(last["error"].get<std::string>().find("../escape"), std::string::npos);
  EXPECT_EQ(test::read_file(models / "gigaam.tar.bz2.part"), archive_bytes);
  EXPECT_FALSE(fs::exists(models / "gigaam-staging"));
}

// The models folder on a disk with room for the archive but not for the model it holds: the task ends
// with one "error" carrying the file system's text, the earlier installation and the verified archive
// (for the next try) stay.
TEST_F(GigaamDownloadTest, AnExtractionThatFillsTheDiskEndsInAnErrorAndKeepsTheInstallation) {
  // The content has to compress well: the archive itself must fit on the 256 KiB disk while the
  // unpacked 1 MiB does not.
  test::write_tar_bz2(archive_path, test::gigaam_archive_entries(test::pattern_bytes(1 << 20), "tokens"));
  archive_bytes = test::read_file(archive_path);
  server.serve("/big.tar.bz2", archive_bytes);
  test::SmallFolder folder(256 * 1024);
  if (folder.kind() == test::SmallFolder::Kind::None) GTEST_SKIP() << folder.unavailable_reason();
  // The app's data folder keeps its path and only models leads to the small disk. The old folder
  // is removed first, since a link cannot be made over an existing path.
  fs::remove_all(models);
  fs::create_directory_symlink(folder.path(), models);
  test::write_file(models / "gigaam" / "model.int8.onnx", "M");
  test::write_file(models / "gigaam" / "tokens.txt", "T");

  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    DownloadRegistration registration(app, "gigaam", flag);
    download_gigaam_task(app, {server.url("/big.tar.bz2"), test::sha256_hex(archive_bytes)}, registration);
  }
  std::vector<std::string> states;
  for (const auto& event : app.events()) states.push_back(event.payload["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"downloading", "verifying", "extracting", "error"}));
  EXPECT_EQ(app.events().back().payload["error"], folder.full_error()) << folder.describe();
  EXPECT_EQ(short_text(models / "gigaam" / "model.int8.onnx"), "M");
  EXPECT_EQ(short_text(models / "gigaam" / "tokens.txt"), "T");
  // Compared inside EXPECT_TRUE so that a failure does not print the whole binary archive.
  EXPECT_TRUE(test::read_file(models / "gigaam.tar.bz2.part") == archive_bytes);
  EXPECT_FALSE(fs::exists(models / "gigaam-staging"));
}

// A pack import's extraction and a download's extraction never overlap.
TEST_F(GigaamDownloadTest, TwoExtractionsStartedTogetherRunOneAfterTheOther) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  // Counts how many extractions are in the hook at once and keeps the highest number. The pause of
  // 200 ms holds each one there long enough for an overlapping second to raise the count to 2.
  set_gigaam_extract_hook([&] {
    most = std::max(most.load(), ++inside);
    std::this_thread::sleep_for(200ms);
    --inside;
  });
  const fs::path pack_archive = models / "gigaam-pack.tar.bz2";
  fs::create_directories(models);
  test::write_tar_bz2(pack_archive, test::gigaam_archive_entries("pack model", "pack tokens"));
  // A default-made expected<void> already holds success, so it says something only after the
  // thread has assigned it, and is read after the join.
  std::expected<void, std::string> pack_result;
  std::thread pack([&] { pack_result = extract_gigaam_archive(app.app_data_dir(), pack_archive); });
  download();
  pack.join();
  // The hook refers to local variables of this test, so it is taken out before they go, and only
  // after both extractions have ended.
  set_gigaam_extract_hook(nullptr);
  EXPECT_TRUE(pack_result.has_value());
  EXPECT_EQ(most, 1);
  EXPECT_EQ(app.events().back().payload["state"], "done");
  EXPECT_EQ(listing(models / "gigaam"), (std::vector<std::string>{"model.int8.onnx", "tokens.txt"}));
}

}  // namespace
}  // namespace zaltrin::download
