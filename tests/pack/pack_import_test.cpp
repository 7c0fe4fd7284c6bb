/*
 * Exercises the import of model packs, given as a folder or a ZIP archive, by building packs on
 * disk, importing them into a fake application and checking the files, counts, error texts and
 * progress events that result. A typical test describes its pack as PackFile records, turns them
 * into a manifest, wraps both as a folder or ZIP and calls the fixture's import. The application's
 * data folder and event list persist for the length of one test. A test that imports several packs
 * therefore clears the data folder or the events in between, since a target that is already
 * present would be skipped.
 */
#include "pack/pack_import.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <future>

#include "commands/dispatcher.h"
#include "download/gigaam.h"
#include "support/archives.h"
#include "support/fake_app.h"
#include "support/small_folder.h"
#include "support/temp_dir.h"
#include "support/zip_packs.h"

namespace zaltrin::pack {
namespace {

namespace fs = std::filesystem;
using test::ZipItem;

// One manifest entry together with the bytes behind it. The manifest's size is taken from content,
// so a test that needs a size mismatch has to change the file after the pack is written, while a
// wrong digest can be given here directly.
struct PackFile {
  std::string id;
  std::string path;  // as the manifest writes it
  std::string content;
  std::string sha256;  // empty: the content's
};

// Size and digest are computed from the content, so "TURBO" is listed with size 5 and its own
// SHA-256 unless the record carries another digest. The path goes in unchanged, backslashes
// included.
std::string manifest_text(const std::vector<PackFile>& files) {
  // Starting from an explicit array makes a pack without files read {"files":[]}; a default JSON
  // value would be null there.
  util::Json list = util::Json::array();
  for (const PackFile& file : files) {
    list.push_back({{"id", file.id},
                    {"path", file.path},
                    {"size", file.content.size()},
                    {"sha256", file.sha256.empty() ? test::sha256_hex(file.content) : file.sha256}});
  }
  return util::Json{{"files", list}}.dump();
}

class PackTest : public ::testing::Test {
 protected:
  // A program starts in the "C" locale, and libarchive converts entry names through LC_CTYPE. The
  // ZIP tests with Cyrillic and accented names need a UTF-8 character type to be in force before
  // they import.
  void SetUp() override { std::setlocale(LC_CTYPE, "C.UTF-8"); }

  // A folder pack: the manifest and each file at its path (separators as "/").
  fs::path folder_pack(const std::vector<PackFile>& files, const std::string& name = "pack") {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    test::write_file(folder / "manifest.json", manifest_text(files));
    for (const PackFile& file : files) {
      std::string path = file.path;
      // On POSIX a backslash is an ordinary character in a file name. A path listed as
      // models\turbo.bin is therefore stored as models/turbo.bin, while the manifest keeps the
      // backslash, so the import has to do the translation itself.
      std::ranges::replace(path, '\\', '/');
      test::write_file(folder / path, file.content);
    }
    return folder;
  }

  // Returns when the import has ended, so the caller can check files and events straight away.
  std::expected<PackCounts, std::string> import(const fs::path& pack) {
    return import_pack_blocking(app, pack);
  }

  // Gives the progress states of one manifest id in the order they were sent. An id that caused no
  // events gives an empty list, which is how a test shows that an unknown entry stays silent.
  std::vector<std::string> states(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& event : app.events()) {
      if (event.name == PACK_PROGRESS_EVENT && event.payload["name"] == name)
        out.push_back(event.payload["state"]);
    }
    return out;
  }

  // Packs are built here, outside the application's data folder, so clearing that folder between
  // imports leaves the packs in place.
  test::TempDir dir;
  test::FakeApp app;
  // Members are initialised in the order they are declared: app has to stay above data, and data
  // above models.
  fs::path data = app.app_data_dir();
  fs::path models = data / "models";
};

void expect_counts(const std::expected<PackCounts, std::string>& counts, uint64_t installed, uint64_t skipped,
                   uint64_t unknown) {
  // A failed ASSERT returns from this helper only, which keeps the checks below from reading a
  // value that is not there; the calling test carries on.
  ASSERT_TRUE(counts.has_value()) << counts.error();
  EXPECT_EQ(counts->installed, installed);
  EXPECT_EQ(counts->skipped, skipped);
  EXPECT_EQ(counts->unknown, unknown);
}

TEST_F(PackTest, TargetTableMapsEveryIdUnderTheDataFolder) {
  const std::pair<const char*, const char*> rows[] = {
      {"gigaam", "models/gigaam-pack.tar.bz2"},
      {"qwen-1.7b", "models/qwen3-1.7b-q4_k_m.gguf"},
      {"qwen-7b", "models/qwen2.5-7b-instruct-q4_k_m.gguf"},
      {"gigaam-ctc", "models/transcribe/gigaam-v3-e2e-ctc-Q8_0.gguf"},
      {"parakeet-v2", "models/transcribe/parakeet-tdt-0.6b-v2-Q8_0.gguf"},
      {"parakeet-v3", "models/transcribe/parakeet-tdt-0.6b-v3-Q8_0.gguf"},
      {"whisper-turbo-q5", "models/ggml-large-v3-turbo-q5_0.bin"},
      {"whisper-turbo", "models/ggml-large-v3-turbo.bin"},
      {"whisper-large", "models/ggml-large-v3.bin"},
      {"diarization-segmentation", "models/diarization/segmentation.onnx"},
      {"diarization-embedding", "models/diarization/embedding.onnx"},
      {"e5-small-model", "embeddings/e5-small/model.onnx"},
      {"e5-small-tokenizer", "embeddings/e5-small/tokenizer.json"},
  };
  for (const auto& [id, path] : rows) {
    auto target = pack_target(app, id);
    ASSERT_TRUE(target.has_value()) << id;
    EXPECT_EQ(target->path, data / path) << id;
    // gigaam is the one id here whose target is an archive to be unpacked after the copy; the
    // other targets are the model files themselves.
    EXPECT_EQ(target->kind == PackTarget::Kind::GigaamArchive, std::string_view(id) == "gigaam") << id;
  }
  // Ids match exactly: a different case, a shortened form such as e5-small and the empty string
  // all have no target.
  for (const char* id : {"turbo-q5", "qwen17b", "Gigaam", "e5-small", ""})
    EXPECT_FALSE(pack_target(app, id)) << id;
  EXPECT_FALSE(fs::exists(data));  // nothing is created
}

TEST_F(PackTest, FolderPackInstallsSkipsAndCounts) {
  fs::create_directories(models);
  // Seeds a target before the import, so that an entry for it must be skipped and the file left as
  // it is.
  test::write_file(models / "ggml-large-v3.bin", "already here");
  const fs::path pack = folder_pack({
      {"whisper-turbo-q5", "models\\turbo.bin", "TURBO", ""},
      {"parakeet-v3", "./sub//p3.gguf", "P3", ""},
      {"e5-small-model", "e5/model.onnx", "ONNX", ""},
      {"whisper-turbo-q5", "models\\turbo.bin", "TURBO", ""},  // listed twice: the second is present
      {"somebody-else", "../../outside.bin", "x", ""},         // unknown: its path is never looked at
  });
  // Present already: skipped even though the pack lacks the file.
  auto manifest = util::Json::parse(test::read_file(pack / "manifest.json"));
  // Added by editing the manifest, because folder_pack would also have written the file. Size 1
  // and digest 00 do not describe the 12 bytes already on disk, yet the entry is skipped: being
  // present is enough, and the contents are not compared.
  manifest["files"].push_back(
      {{"id", "whisper-large"}, {"path", "absent.bin"}, {"size", 1}, {"sha256", "00"}});
  test::write_file(pack / "manifest.json", manifest.dump());

  // Three installed are whisper-turbo-q5, parakeet-v3 and e5-small-model; two skipped are the
  // repeated whisper-turbo-q5 and the seeded whisper-large; one unknown is somebody-else.
  expect_counts(import(pack), 3, 2, 1);
  EXPECT_EQ(test::read_file(models / "ggml-large-v3-turbo-q5_0.bin"), "TURBO");
  EXPECT_EQ(test::read_file(models / "transcribe" / "parakeet-tdt-0.6b-v3-Q8_0.gguf"), "P3");
  EXPECT_EQ(test::read_file(data / "embeddings" / "e5-small" / "model.onnx"), "ONNX");
  EXPECT_EQ(test::read_file(models / "ggml-large-v3.bin"), "already here");
  EXPECT_EQ(states("whisper-turbo-q5"), (std::vector<std::string>{"copying", "done", "skipped"}));
  EXPECT_EQ(states("somebody-else"), std::vector<std::string>{});
  const auto events = app.events();
  // Comparing the dumped text fixes the key order and the explicit null as well as the values. The
  // total of 5 is the length of "TURBO", and the first event goes out before any byte is counted.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"name":"whisper-turbo-q5","done":0,"total":5,"state":"copying","error":null})");
  EXPECT_EQ(events[1].payload.dump(),
            R"({"name":"whisper-turbo-q5","done":5,"total":5,"state":"done","error":null})");
  // A skipped entry reports 0 of 0, not the size its manifest entry claims. It is the last event
  // because entries are handled in manifest order.
  EXPECT_EQ(events.back().payload.dump(),
            R"({"name":"whisper-large","done":0,"total":0,"state":"skipped","error":null})");
  EXPECT_FALSE(fs::exists(models / ".ggml-large-v3-turbo-q5_0.bin.part"));
}

TEST_F(PackTest, EmptyManifestAndUppercaseDigest) {
  // A manifest without entries is a valid pack: the import succeeds with zero counts and sends no
  // events.
  expect_counts(import(folder_pack({}, "empty")), 0, 0, 0);
  EXPECT_TRUE(app.events().empty());
  // Digests are compared without regard to case, so a manifest written with uppercase hex still
  // installs.
  std::string upper = test::sha256_hex("Q");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  expect_counts(import(folder_pack({{"qwen-7b", "q.gguf", "Q", upper}})), 1, 0, 0);
}

TEST_F(PackTest, FolderPackErrorsStopTheImportAndKeepWhatWasInstalled) {
  const std::string good = "GOOD";
  const std::string wrong_digest = test::sha256_hex("BAAD");
  struct Case {
    std::vector<PackFile> files;
    std::string expected;
  };
  const Case cases[] = {
      {{{"whisper-turbo", "a/../b.bin", "x", ""}}, "Некорректный путь в манифесте: a/../b.bin"},
      {{{"whisper-turbo", "C:x.bin", "x", ""}}, "Некорректный путь в манифесте: C:x.bin"},
      {{{"whisper-turbo-q5", "ok.bin", good, ""}, {"whisper-turbo", "bad.bin", "GOOD", wrong_digest}},
       "Хеш не совпал: " + test::sha256_hex(good) + " != " + wrong_digest},
  };
  for (const Case& c : cases) {
    // Without this, a target installed by one case could be skipped in the next, and files of an
    // earlier pack would linger in the folder.
    fs::remove_all(data);
    fs::remove_all(dir / "pack");
    auto counts = import(folder_pack(c.files));
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(counts.error(), c.expected);
  }
  // These checks look at what the last case left behind, since each round begins by clearing the
  // data folder. The digest case has to stay last in the table.
  EXPECT_EQ(test::read_file(models / "ggml-large-v3-turbo-q5_0.bin"), good);  // installed before the failure
  EXPECT_FALSE(fs::exists(models / ".ggml-large-v3-turbo.bin.part"));
  EXPECT_FALSE(fs::exists(models / "ggml-large-v3-turbo.bin"));
}

TEST_F(PackTest, FolderPackFindsItsFilesAndTheirSizes) {
  EXPECT_EQ(import(dir / "nowhere").error(), "Выбранная папка или архив не найдены");
  EXPECT_EQ(import("").error(), "Выбранная папка или архив не найдены");
  fs::create_directories(dir / "bare");
  EXPECT_EQ(import(dir / "bare").error(), "В выбранной папке нет manifest.json");
  // A folder named manifest.json counts as no manifest at all.
  fs::create_directories(dir / "bare" / "manifest.json");
  EXPECT_EQ(import(dir / "bare").error(), "В выбранной папке нет manifest.json");
  // The text is 11 characters long and the error points at column 12, just past its end: that the
  // field is missing is known only once the object has closed.
  test::write_file(dir / "broken" / "manifest.json", R"({"file":[]})");
  EXPECT_EQ(import(dir / "broken").error(), "manifest.json: missing field `files` at line 1 column 12");

  const fs::path pack = folder_pack({{"whisper-turbo", "w.bin", "1234", ""}});
  fs::remove(pack / "w.bin");
  EXPECT_EQ(import(pack).error(), "Нет файла: w.bin");
  // Five bytes against the four in the manifest, so the size check answers.
  test::write_file(pack / "w.bin", "12345");
  EXPECT_EQ(import(pack).error(), "Размер не совпадает: w.bin");
}

// A pack cannot feed a device or a FIFO into the models folder: neither is a pack's file.
TEST_F(PackTest, FolderPackSourcesThatAreNotRegularFilesAreMissing) {
  // The entry's size is 0, which is also the size the system reports for a device or a FIFO. A
  // size comparison would let both through, so the refusal has to come from the file type.
  const fs::path pack = folder_pack({{"whisper-turbo", "w.bin", "", ""}});
  fs::remove(pack / "w.bin");
  fs::create_symlink("/dev/zero", pack / "w.bin");
  EXPECT_EQ(import(pack).error(), "Нет файла: w.bin");
  fs::remove(pack / "w.bin");
  // Opening a FIFO for reading normally blocks until a writer appears, so the type has to be
  // checked before the open or this test would hang.
  ASSERT_EQ(::mkfifo((pack / "w.bin").c_str(), 0600), 0);
  EXPECT_EQ(import(pack).error(), "Нет файла: w.bin");
  fs::remove(pack / "w.bin");
  fs::create_directories(pack / "w.bin");
  EXPECT_EQ(import(pack).error(), "Нет файла: w.bin");
  EXPECT_FALSE(fs::exists(models / "ggml-large-v3-turbo.bin"));
}

// Hands out blocks of one byte value and moves a fake clock on by 100 ms per read.
class TimedSource : public ByteSource {
 public:
  // The clock is held by reference and must outlive the source. The test's clock function reads
  // the same variable, which is how each read appears to take time.
  TimedSource(size_t blocks, size_t block_bytes, std::chrono::steady_clock::time_point& now)
      : blocks_(blocks), block_bytes_(block_bytes), now_(now) {}
  std::expected<size_t, std::string> read(std::span<char> buffer) override {
    // Time moves on for the final, empty read too: ten blocks take eleven reads, or 1.1 s.
    now_ += std::chrono::milliseconds(100);
    if (blocks_ == 0) return 0;
    --blocks_;
    // A block is cut to the caller's buffer and the rest is dropped, so the total is blocks times
    // block_bytes only while the buffer holds a whole block.
    const size_t size = std::min(block_bytes_, buffer.size());
    std::fill_n(buffer.begin(), size, 'z');
    return size;
  }

 private:
  size_t blocks_;
  size_t block_bytes_;
  std::chrono::steady_clock::time_point& now_;
};

TEST_F(PackTest, CopyReportsAtMostEvery250Ms) {
  std::chrono::steady_clock::time_point now{};
  TimedSource source(10, 100, now);  // 1.1 s in all with the final read
  // The size matches the source exactly, ten blocks of 100 bytes, and the digest is that of 1000
  // letters z, so the copy can succeed.
  const ManifestEntry entry{"whisper-large", "w.bin", 1000, test::sha256_hex(std::string(1000, 'z'))};
  // The models folder does not exist yet; the copy has to create the folders above its target.
  const fs::path target = models / "ggml-large-v3.bin";
  ASSERT_TRUE(copy_with_sha256(app, entry, source, target, [&] { return now; }).has_value());
  const auto seen = states("whisper-large");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "done");
  // One report at the start, then at most one for each full 250 ms of the 1100 ms, which is four
  // more.
  EXPECT_LE(std::ranges::count(seen, "copying"), 5);
  EXPECT_EQ(app.events().front().payload["done"], 0);
  EXPECT_EQ(test::read_file(target), std::string(1000, 'z'));
}

TEST_F(PackTest, CopyNeverWritesPastTheEntrysSize) {
  std::chrono::steady_clock::time_point now{};
  TimedSource source(1000, PACK_COPY_BLOCK_BYTES, now);  // would be about 1 GB
  // The entry allows 10 bytes while the source offers 1000 blocks, so the copy has to give up on
  // size rather than read to the end. The error quotes the entry's path, not the target's.
  const ManifestEntry entry{"whisper-large", "models/w.bin", 10, std::string(64, '0')};
  const fs::path target = models / "ggml-large-v3.bin";
  auto copied = copy_with_sha256(app, entry, source, target);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error(), "Размер не совпадает: models/w.bin");
  EXPECT_FALSE(fs::exists(models / ".ggml-large-v3.bin.part"));
  EXPECT_FALSE(fs::exists(target));
}

// ---- ZIP packs ----------------------------------------------------------------------------------------

TEST_F(PackTest, ZipPacksInstallEntriesOfEveryMethod) {
  const std::string content = test::pattern_bytes(300000);
  // The manifest writes a backslash and the archives below store models/w.bin; the two have to
  // match as the same path.
  const std::string manifest = manifest_text({{"whisper-large", "models\\w.bin", content, ""}});
  // Written by hand: store, Deflate, Zstandard (7-Zip does not write Zstandard into ZIP files).
  for (auto method : {ZipItem::Method::Store, ZipItem::Method::Deflate, ZipItem::Method::Zstd}) {
    const fs::path zip = dir / "hand.zip";
    test::write_zip(zip, {{"manifest.json", manifest, method}, {"models/w.bin", content, method}});
    // Each method needs an empty data folder: with the target left from the previous round the
    // import would count it as skipped and read nothing of the new archive.
    fs::remove_all(data);
    expect_counts(import(zip), 1, 0, 0);
    EXPECT_EQ(test::read_file(models / "ggml-large-v3.bin"), content) << static_cast<int>(method);
  }
  test::write_file(dir / "tree" / "manifest.json", manifest);
  test::write_file(dir / "tree" / "models" / "w.bin", content);
  for (const char* method : {"Copy", "Deflate", "BZip2", "LZMA", "PPMd", "XZ"}) {
    const fs::path zip = dir / (std::string(method) + ".pack");  // any extension
    test::write_zip_7z(zip, dir / "tree", method);
    fs::remove_all(data);
    expect_counts(import(zip), 1, 0, 0);
    EXPECT_EQ(test::read_file(models / "ggml-large-v3.bin"), content) << method;
  }
}

TEST_F(PackTest, ZipPackRefusesDeflate64WithItsOwnText) {
  test::write_file(dir / "tree" / "manifest.json", manifest_text({{"whisper-large", "w.bin", "W", ""}}));
  test::write_file(dir / "tree" / "w.bin", "W");
  test::write_zip_7z(dir / "d64.zip", dir / "tree", "Deflate64");
  auto counts = import(dir / "d64.zip");
  ASSERT_FALSE(counts.has_value());
  // The error names manifest.json because the manifest has to be decompressed before any model
  // entry can be looked up.
  EXPECT_EQ(counts.error(), "ZIP: метод сжатия Deflate64 не поддерживается (manifest.json)");
}

TEST_F(PackTest, ZipPackDamageAndMissingEntries) {
  test::write_file(dir / "notes.zip", "just some text, not an archive\n");
  auto counts = import(dir / "notes.zip");
  ASSERT_FALSE(counts.has_value());
  EXPECT_TRUE(counts.error().starts_with("ZIP: ")) << counts.error();
  // The prefix alone is 5 bytes, so a longer text means that a reason follows it. The reason's
  // wording is left open.
  EXPECT_GT(counts.error().size(), 5u);

  const std::string manifest = manifest_text({{"whisper-large", "models\\x.bin", "X", ""}});
  // Paths are resolved from the folder that holds the manifest. The entry sought here is
  // pack/models/x.bin, and pack/x.bin does not stand in for it.
  test::write_zip(dir / "missing.zip", {{"pack/manifest.json", manifest}, {"pack/x.bin", "X"}});
  EXPECT_EQ(import(dir / "missing.zip").error(), "В архиве нет файла: models\\x.bin");

  test::write_zip(dir / "size.zip", {{"pack/manifest.json", manifest}, {"pack/models/x.bin", "XX"}});
  EXPECT_EQ(import(dir / "size.zip").error(), "Размер не совпадает: models\\x.bin");

  // The whole last part of a name has to be manifest.json; a longer ending or a longer beginning
  // does not count.
  test::write_zip(dir / "none.zip", {{"a/manifest.json.bak", manifest}, {"amanifest.json", manifest}});
  EXPECT_EQ(import(dir / "none.zip").error(), "В архиве нет manifest.json");
  // libarchive reads the "\" of a name stored by DOS or Windows as the folder separator it stands for.
  test::write_zip(dir / "dos.zip", {{"pack\\manifest.json", manifest}, {"pack\\models\\x.bin", "X"}});
  expect_counts(import(dir / "dos.zip"), 1, 0, 0);

  // A manifest whose own name climbs out of the archive is refused by name, before its entries
  // matter.
  test::write_zip(dir / "climb.zip", {{"../manifest.json", manifest}});
  EXPECT_EQ(import(dir / "climb.zip").error(), "Некорректный путь manifest.json в архиве");

  test::write_zip(dir / "bad.zip", {{"manifest.json", "{\"files\":[],}"}});
  EXPECT_TRUE(import(dir / "bad.zip").error().starts_with("manifest.json: "))
      << import(dir / "bad.zip").error();
}

TEST_F(PackTest, ZipPackDamagedEntryFailsTheCopyAndLeavesNoTemporaryFile) {
  const std::string content = test::pattern_bytes(5000);
  const fs::path zip = dir / "damaged.zip";
  test::write_zip(zip, {{"manifest.json", manifest_text({{"whisper-large", "w.bin", content, ""}})},
                        {"w.bin", content, ZipItem::Method::Deflate}});
  // Flip one byte inside the compressed stream of w.bin (after its local header and name).
  std::string bytes = test::read_file(zip);
  // The central directory repeats the entry names, so the search goes backwards from its first
  // header and finds the name in the local header of w.bin. Adding 5 skips the name, and 20 more
  // lands inside the compressed data.
  const size_t at = bytes.rfind("w.bin", bytes.find("PK\x01\x02")) + 5 + 20;
  // XOR with a nonzero mask is certain to change the byte, whatever it was.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  test::write_file(zip, bytes);
  auto counts = import(zip);
  ASSERT_FALSE(counts.has_value());
  // The damage may show up in the decoder or only in the final checks, so no particular text is
  // expected.
  EXPECT_FALSE(counts.error().empty());
  EXPECT_FALSE(fs::exists(models / ".ggml-large-v3.bin.part"));
  EXPECT_FALSE(fs::exists(models / "ggml-large-v3.bin"));
}

// Which manifest an archive's names choose, by what the import installs.
TEST_F(PackTest, ZipPackChoosesTheShortestManifestName) {
  struct Case {
    std::vector<std::string> manifests;  // in archive order; the one at index `chosen` names the file
    size_t chosen;
  };
  // The shortest full name wins, whatever its case: MANIFEST.JSON at the root beats
  // x/y/manifest.json. Names of equal length go to the one stored first; the ab and cd pair
  // appears in both orders to show that the alphabet plays no part.
  const Case cases[] = {
      {{"b/c/manifest.json", "a/manifest.json"}, 1}, {{"ab/manifest.json", "cd/manifest.json"}, 0},
      {{"cd/manifest.json", "ab/manifest.json"}, 0}, {{"x/y/manifest.json", "MANIFEST.JSON"}, 1},
      {{"x/Manifest.json", "x/y/manifest.json"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<ZipItem> items;
    for (size_t i = 0; i < c.manifests.size(); ++i) {
      const std::string& name = c.manifests[i];
      // manifest.json has 13 characters, so a/manifest.json leaves "a/" and a manifest at the root
      // leaves an empty base. Each manifest gets its own m.bin beside it, with content such as
      // "from a/", and the installed bytes then tell which manifest was used.
      const std::string base = name.substr(0, name.size() - 13);
      const std::string content = "from " + base;
      items.push_back({name, manifest_text({{"whisper-large", "m.bin", content, ""}})});
      items.push_back({base + "m.bin", content});
    }
    test::write_zip(dir / "choice.zip", items);
    fs::remove_all(data);
    expect_counts(import(dir / "choice.zip"), 1, 0, 0);
    const std::string& chosen = c.manifests[c.chosen];
    EXPECT_EQ(test::read_file(models / "ggml-large-v3.bin"), "from " + chosen.substr(0, chosen.size() - 13))
        << chosen;
  }
}

TEST_F(PackTest, ZipNamesAreUtf8OrCodePage437) {
  // The manifest's folder and the entry's path are joined to пакет/модели/w.bin, so both the
  // non-ASCII parts and the backslash have to come out right.
  const std::string manifest = manifest_text({{"whisper-large", "модели\\w.bin", "W", ""}});
  test::write_zip(dir / "utf8.zip", {{"пакет/manifest.json", manifest}, {"пакет/модели/w.bin", "W"}});
  expect_counts(import(dir / "utf8.zip"), 1, 0, 0);

  // "Modèles" in code page 437 (è is 0x8A), without the UTF-8 flag; the manifest names it in UTF-8.
  fs::remove_all(data);
  const std::string cp437_manifest = manifest_text({{"whisper-large", "Modèles/w.bin", "W", ""}});
  // The false in each item leaves the UTF-8 flag off. The byte 0x8A followed by a plain letter is
  // not valid UTF-8, so the name can match the manifest only after conversion from code page 437.
  // The manifest's content is JSON in UTF-8 and is not converted.
  test::write_zip(dir / "cp437.zip", {{"manifest.json", cp437_manifest, ZipItem::Method::Store, false},
                                      {"Mod\x8a"
                                       "les/w.bin",
                                       "W", ZipItem::Method::Store, false}});
  expect_counts(import(dir / "cp437.zip"), 1, 0, 0);
}

// ---- the GigaAM archive ---------------------------------------------------------------------------

TEST_F(PackTest, GigaamEntryIsUnpackedAfterItsCopyAndTheArchiveRemoved) {
  test::write_tar_bz2(dir / "g.tar.bz2", test::gigaam_archive_entries("MODEL", "TOKENS"));
  const std::string archive = test::read_file(dir / "g.tar.bz2");
  const std::string manifest = manifest_text({{"gigaam", "gigaam.tar.bz2", archive, ""}});
  test::write_zip(dir / "g.zip", {{"manifest.json", manifest}, {"gigaam.tar.bz2", archive}});
  std::vector<std::string> states_at_extraction;
  // The hook runs when unpacking begins and records the events sent so far, which shows that
  // "done" is reported after the copy and before the extraction.
  download::set_gigaam_extract_hook([&] { states_at_extraction = states("gigaam"); });
  auto counts = import(dir / "g.zip");
  // The hook refers to a local variable of this test and stays set until replaced, so it is
  // cleared as soon as the import returns.
  download::set_gigaam_extract_hook({});
  expect_counts(counts, 1, 0, 0);
  EXPECT_EQ(states_at_extraction.back(), "done");
  EXPECT_EQ(test::read_file(models / "gigaam" / "model.int8.onnx"), "MODEL");
  EXPECT_EQ(test::read_file(models / "gigaam" / "tokens.txt"), "TOKENS");
  EXPECT_FALSE(fs::exists(models / "gigaam-pack.tar.bz2"));

  // Installed: skipped without reading the pack, which no longer even holds the archive.
  test::write_zip(dir / "g.zip", {{"manifest.json", manifest}});
  app.clear_events();
  expect_counts(import(dir / "g.zip"), 0, 1, 0);
  EXPECT_EQ(states("gigaam"), std::vector<std::string>{"skipped"});
}

// A kill -9 while the copied GigaAM archive is being unpacked leaves the archive, the whole model, under
// models; the next start removes it with the other leftovers of an import.
TEST_F(PackTest, AGigaamArchiveLeftByAKillDuringItsExtractionGoesAtTheNextStart) {
  test::write_tar_bz2(dir / "g.tar.bz2", test::gigaam_archive_entries("MODEL", "TOKENS"));
  const fs::path pack = folder_pack({{"gigaam", "g.tar.bz2", test::read_file(dir / "g.tar.bz2"), ""}});
  // The child works on its own copy of memory but on the same files. Its hook therefore does not
  // exist in the parent, while whatever it leaves on disk is there for the parent to check.
  const pid_t child = ::fork();
  if (child == 0) {
    // SIGKILL cannot be caught and runs no destructors, so neither the import nor the fixture gets
    // to tidy up in the child.
    download::set_gigaam_extract_hook([] { ::kill(::getpid(), SIGKILL); });
    (void)import(pack);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the hook were not reached, the child would end through _exit with status 0 and fail here,
  // rather than let the test pass without a kill.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_TRUE(fs::exists(models / "gigaam-pack.tar.bz2"));

  app.run_setup();
  EXPECT_FALSE(fs::exists(models / "gigaam-pack.tar.bz2"));
  EXPECT_FALSE(fs::exists(models / "gigaam"));
}

TEST_F(PackTest, HostileGigaamArchiveWritesNothingOutside) {
  auto entries = test::gigaam_archive_entries("MODEL", "TOKENS");
  // The climbing entry comes last, after both model files. The extraction has already met a
  // complete model by then and still must not install it.
  entries.push_back({"../../../escaped.txt", "out"});
  test::write_tar_bz2(dir / "g.tar.bz2", entries);
  const std::string archive = test::read_file(dir / "g.tar.bz2");
  const fs::path pack = folder_pack({{"gigaam", "g.tar.bz2", archive, ""}});
  auto counts = import(pack);
  ASSERT_FALSE(counts.has_value());
  EXPECT_NE(counts.error().find("escaped.txt"), std::string::npos) << counts.error();
  EXPECT_FALSE(fs::exists(data / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(models / "gigaam" / "model.int8.onnx"));
  EXPECT_TRUE(fs::exists(models / "gigaam-pack.tar.bz2"));  // kept after a failed extraction
}

// A pack whose GigaAM archive lacks a model file, or has a folder in its place, installs nothing and
// keeps the model files that were there before.
TEST_F(PackTest, IncompleteGigaamArchiveIsNotReportedInstalled) {
  const std::string top(download::GIGAAM_ARCHIVE_TOP_FOLDER);
  // The first archive has no tokens.txt; the second has a folder where the model file should be,
  // so finding the name is not enough.
  const std::vector<std::pair<std::vector<test::TarEntry>, std::string>> archives{
      {{{top + "/model.int8.onnx", "MODEL"}}, "tokens.txt"},
      {{{top + "/model.int8.onnx", "", test::TarEntry::Type::Folder}, {top + "/tokens.txt", "TOKENS"}},
       "model.int8.onnx"},
  };
  for (const auto& [entries, missing] : archives) {
    SCOPED_TRACE(missing);
    fs::remove_all(models);
    test::write_file(models / "gigaam" / "model.int8.onnx", "OLD");  // one file: not installed, not skipped
    test::write_tar_bz2(dir / "g.tar.bz2", entries);
    const fs::path pack = folder_pack({{"gigaam", "g.tar.bz2", test::read_file(dir / "g.tar.bz2"), ""}});

    auto counts = import(pack);
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(counts.error(), "the GigaAM archive holds no file " + top + "/" + missing);
    EXPECT_EQ(test::read_file(models / "gigaam" / "model.int8.onnx"), "OLD");
    // The second archive does hold a good tokens.txt. It must not appear either, since the two
    // files are installed together or not at all.
    EXPECT_FALSE(fs::exists(models / "gigaam" / "tokens.txt"));
    EXPECT_FALSE(fs::exists(models / "gigaam-staging"));
  }
}

// A GigaAM archive whose model does not fit on the disk of the models folder: the import fails with the
// file system's text instead of installing a model cut short, and what was there before stays.
TEST_F(PackTest, GigaamArchiveThatFillsTheDiskInstallsNothing) {
  test::write_tar_bz2(dir / "g.tar.bz2",
                      test::gigaam_archive_entries(test::pattern_bytes(1 << 20), "TOKENS"));
  const fs::path pack = folder_pack({{"gigaam", "g.tar.bz2", test::read_file(dir / "g.tar.bz2"), ""}});
  // The model unpacks to 1 MiB and this folder holds 256 KiB, so the extraction cannot finish
  // however well the archive compresses.
  test::SmallFolder folder(256 * 1024);
  if (folder.kind() == test::SmallFolder::Kind::None) GTEST_SKIP() << folder.unavailable_reason();
  fs::create_directories(data);
  // Makes the models folder a link to the small one, so the import's writes run into its limit.
  // The data folder has to exist first, and models must not, or the link could not be created.
  fs::create_directory_symlink(folder.path(), models);
  test::write_file(models / "gigaam" / "model.int8.onnx", "OLD");  // one file: not installed, not skipped

  auto counts = import(pack);
  ASSERT_FALSE(counts.has_value()) << folder.describe();
  EXPECT_EQ(counts.error(), folder.full_error());
  EXPECT_EQ(test::read_file(models / "gigaam" / "model.int8.onnx"), "OLD");
  EXPECT_FALSE(fs::exists(models / "gigaam" / "tokens.txt"));
  EXPECT_FALSE(fs::exists(models / "gigaam-staging"));
}

// Start-up removes the temporary copies an interrupted import left beside its targets, by their exact
// names: a user's file that only looks like one stays, and so does a download's resumable part.
TEST_F(PackTest, StartUpRemovesOnlyTheTemporaryCopiesOfTargets) {
  const fs::path e5 = data / "embeddings" / "e5-small";
  // A temporary copy is named after its target with a dot in front and .part behind, in the
  // target's own folder: ggml-large-v3.bin gives .ggml-large-v3.bin.part.
  const std::vector<fs::path> ours{models / ".ggml-large-v3.bin.part", models / ".gigaam-pack.tar.bz2.part",
                                   models / "transcribe" / ".parakeet-tdt-0.6b-v2-Q8_0.gguf.part",
                                   e5 / ".model.onnx.part", e5 / ".tokenizer.json.part"};
  const std::vector<fs::path> users{
      models / ".ggml-large-v3.bin.partial",              // another suffix
      models / "ggml-large-v3.bin.part",                  // no leading dot
      models / ".notes.txt.part",                         // no target's name
      models / "transcribe" / ".ggml-large-v3.bin.part",  // another folder
      data / ".ggml-large-v3.bin.part",
      models / "ggml-large-v3.part",  // a download's part, resumed by the next press
      models / "gigaam.tar.bz2.part",
      e5 / "model.part",
      models / ".qwen3-1.7b-q4_k_m.gguf.part" / "inside",  // a folder of that name is not a copy
  };
  for (const fs::path& path : ours) test::write_file(path, "cut short");
  for (const fs::path& path : users) test::write_file(path, "user's");

  // Called directly instead of through the application's start-up, so nothing else can account for
  // what disappears.
  remove_import_leftovers(data);
  for (const fs::path& path : ours) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : users) EXPECT_EQ(test::read_file(path), "user's") << path;
}

// ---- the command ------------------------------------------------------------------------------------

commands::CommandResult dispatch(test::FakeApp& app, const util::Json& args) {
  // The answer may arrive on another thread after the dispatch call has returned; the future turns
  // it back into a plain return value. The command has to answer once only, as a second set_value
  // would throw.
  std::promise<commands::CommandResult> answer;
  EXPECT_TRUE(commands::dispatch_command(app, "import_model_pack", args, [&](commands::CommandResult result) {
    answer.set_value(std::move(result));
  }));
  return answer.get_future().get();
}

TEST_F(PackTest, CommandAnswersCountsOrItsTasksErrors) {
  app.run_setup();
  // A missing argument is answered as an error result through the same callback, not as an
  // exception.
  EXPECT_EQ(dispatch(app, util::Json::object()).error(),
            "invalid args `dir` for command `import_model_pack`: command import_model_pack missing required "
            "key dir");
  const fs::path pack = folder_pack({{"qwen-7b", "q.gguf", "Q", ""}, {"nobody", "n", "", ""}});
  auto answer = dispatch(app, {{"dir", pack.string()}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // qwen-7b is installed and nobody is unknown, which does not make the command fail. The text
  // comparison also fixes the names and order of the keys.
  EXPECT_EQ(answer->dump(), R"({"installed":1,"skipped":0,"unknown":1})");
  // The import's own error text reaches the caller unchanged.
  EXPECT_EQ(dispatch(app, {{"dir", (dir / "nowhere").string()}}).error(),
            "Выбранная папка или архив не найдены");
}

}  // namespace
}  // namespace zaltrin::pack
