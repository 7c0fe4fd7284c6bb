/*
 * Fetches the two diarization models from a local HTTPS server and checks the files left on disk
 * and the progress events sent. One model comes inside an archive, so two digests guard it, one
 * for the archive and one for the unpacked model; the other model is fetched as it is. The fixture
 * takes the expected digests from the same bytes it serves, so a test can spoil a single digest
 * and watch that step fail. The task runs on the test's own thread, so files and events can be
 * checked as soon as download() returns.
 */
#include "download/diarization_models.h"

#include <gtest/gtest.h>

#include "support/archives.h"
#include "support/fake_app.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zaltrin::download {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using util::Json;

// Names the entry when the archive is built and again when the task is told what to take out of
// it, so the two cannot drift apart. The error for a wrong model digest quotes it too.
constexpr const char* MEMBER = "sherpa-onnx-pyannote-segmentation-3-0/model.onnx";

// The diarization models on a loopback HTTPS host: the segmentation model inside its archive (with the
// archive's other files), the embedding model as it is.
class DiarizationDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_setup();
    test::write_tar_bz2(archive_file,
                        {{"sherpa-onnx-pyannote-segmentation-3-0/", "", test::TarEntry::Type::Folder},
                         {MEMBER, segmentation},
                         {"sherpa-onnx-pyannote-segmentation-3-0/README.md", "readme"}});
    // Read back from disk because the archive's digest covers the compressed bytes, not the model
    // inside.
    archive = test::read_file(archive_file);
    server.serve("/segmentation.tar.bz2", archive);
    server.serve("/embedding.onnx", embedding);
    // The client needs the server's own CA file to accept its certificate.
    options.test_ca_file = server.ca_file();
  }

  // Returns a new value on each call, so a test can change a digest in its copy without touching
  // the next one. Valid only after SetUp, which fills the archive bytes.
  DiarizationSources sources() const {
    return {{server.url("/segmentation.tar.bz2"), test::sha256_hex(archive)},
            MEMBER,
            test::sha256_hex(segmentation),
            {server.url("/embedding.onnx"), test::sha256_hex(embedding)}};
  }

  // One task on this thread, with its key registered as download_diarization_models registers it.
  void download(const DiarizationSources& from) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    (*app.state().downloads.lock())->emplace(std::string(DIARIZATION_DOWNLOAD_KEY), flag);
    // Lives until this function returns. After that the key no longer counts as a running
    // download, which the first test checks.
    DownloadRegistration registration(app, std::string(DIARIZATION_DOWNLOAD_KEY), flag);
    download_diarization_task(app, from, registration, options);
  }

  std::vector<Json> events() const {
    std::vector<Json> found;
    for (const auto& e : app.events()) {
      if (e.name == DIARIZATION_PROGRESS_EVENT) found.push_back(e.payload);
    }
    return found;
  }

  test::FakeApp app;
  LoopbackServer server{test::Scheme::Https};
  test::TempDir dir;
  DownloadOptions options;
  const std::string segmentation = test::pattern_bytes(70000);
  const std::string embedding = test::pattern_bytes(90000).substr(1);
  fs::path archive_file = dir / "segmentation.tar.bz2";
  std::string archive;
  // Members are initialised in the order they are declared, so app has to stand above this one,
  // just as dir stands above archive_file.
  fs::path folder = app.app_data_dir() / "models" / "diarization";
};

// Both models arrive verified under their final names, the archive and what it unpacked are gone, and
// the task ends with one final "done"; a second start has nothing to fetch.
TEST_F(DiarizationDownloadTest, BothModelsAreDownloadedVerifiedAndInstalled) {
  EXPECT_FALSE(diarization_status(app.app_data_dir()).installed);
  download(sources());
  EXPECT_EQ(test::read_file(folder / "segmentation.onnx"), segmentation);
  EXPECT_EQ(test::read_file(folder / "embedding.onnx"), embedding);
  // Exactly two entries: an archive, a partial file or an unpacking folder left behind would raise
  // the count.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder), fs::directory_iterator()).size(), 2u);
  const DiarizationInfo info = diarization_status(app.app_data_dir());
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(info.size_bytes, segmentation.size() + embedding.size());

  std::vector<std::string> states;
  for (const Json& e : events())
    states.push_back(e["file"].get<std::string>() + " " + e["state"].get<std::string>());
  // How many "downloading" events arrive can vary with the transfer, so they are taken out before
  // the fixed order of the other states is compared.
  std::erase(states, "segmentation downloading");
  std::erase(states, "embedding downloading");
  EXPECT_EQ(states, (std::vector<std::string>{"segmentation verifying", "segmentation extracting",
                                              "segmentation done", "embedding verifying", "embedding done"}));
  EXPECT_FALSE(is_downloading(app, DIARIZATION_DOWNLOAD_KEY));

  // With both files in place the second run sends no request and no event, not even another
  // "done".
  server.clear_requests();
  const size_t before = events().size();
  download(sources());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(events().size(), before);
}

// A file whose digest is not the pinned one never takes a model's name; the task ends with "error".
TEST_F(DiarizationDownloadTest, AWrongDigestIsRefused) {
  struct Case {
    std::string name;
    std::string error_start;
    bool segmentation_installed;
  };
  // The cases follow the order of the work. The first two fail before the segmentation model gets
  // its final name. In the third it is already installed and stays, yet the pair does not count as
  // installed. The message names the address for a fetched file and the archive entry for an
  // unpacked one.
  const Case cases[] = {
      {"archive", "checksum mismatch from " + server.url("/segmentation.tar.bz2"), false},
      {"segmentation model", std::string("checksum mismatch of ") + MEMBER, false},
      {"embedding model", "checksum mismatch from " + server.url("/embedding.onnx"), true},
  };
  for (const auto& c : cases) {
    // Starts each case without models and events, so nothing counts as already fetched and the
    // last event belongs to this case.
    fs::remove_all(folder);
    app.clear_events();
    DiarizationSources from = sources();
    const std::string wrong = test::sha256_hex("something else");
    if (c.name == "archive") from.segmentation_archive.sha256 = wrong;
    if (c.name == "segmentation model") from.segmentation_sha256 = wrong;
    if (c.name == "embedding model") from.embedding.sha256 = wrong;
    download(from);
    const auto all = events();
    ASSERT_FALSE(all.empty()) << c.name;
    EXPECT_EQ(all.back()["state"], "error") << c.name;
    EXPECT_TRUE(all.back()["error"].get<std::string>().starts_with(c.error_start))
        << c.name << ": " << all.back();
    EXPECT_EQ(fs::exists(folder / "segmentation.onnx"), c.segmentation_installed) << c.name;
    EXPECT_FALSE(fs::exists(folder / "embedding.onnx")) << c.name;
    // This covers the wrong model digest too, where the archive itself was accepted before the
    // error.
    EXPECT_FALSE(fs::exists(folder / "unpacked")) << c.name;
    EXPECT_FALSE(diarization_status(app.app_data_dir()).installed) << c.name;
  }
}

}  // namespace
}  // namespace zaltrin::download
