/*
 * Pins the model catalogues and the rules built on them: the entries and their order, the paths
 * they are stored under, when a model counts as installed, and which model or engine is chosen for
 * a given set of files. The fixture keeps a settings database next to a data folder, so a test can
 * wipe and refill the models while the database stays open. Table tests lay down an exact set of
 * files for each case and then ask the resolver. The files hold just ten bytes, so presence does
 * not depend on the sizes in the catalogues.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "download/model_choice.h"
#include "models/catalog.h"
#include "models/model_sources.h"
#include "storage/settings/settings_store.h"
#include "support/temp_dir.h"

namespace zaltrin::download {
namespace {

using namespace zaltrin::models;

namespace fs = std::filesystem;
using Files = std::vector<std::string>;

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_db(dir / storage::DB_FILE_NAME);
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a database
    // that did not open.
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    db = std::move(*opened);
  }

  // Leaves exactly these files (paths under models/) installed.
  void installed(const Files& files) {
    // Removes the whole data folder, also what path lookups created in it. With an empty list the
    // folder does not exist afterwards, which some tests rely on.
    fs::remove_all(data);
    for (const auto& file : files) test::write_file(data / "models" / file, "0123456789");
  }

  // The order of these members matters: data is built from dir, and db, declared last, is
  // destroyed before dir.
  test::TempDir dir;
  fs::path data = dir / "data";
  storage::Database db;
};

TEST(Catalogues, EntriesInTheirOrder) {
  // Each entry is flattened to one line of text, so a change in a field or in the order shows up
  // as readable strings. The order has an effect beyond display: with both installed and nothing
  // stored, the resolution test expects turbo ahead of large.
  std::vector<std::string> whisper;
  for (const auto& m : whisper_catalog()) {
    whisper.push_back(fmt::format("{} {} {} {}", m.id, m.file, m.size_mb, m.need_mb));
  }
  EXPECT_EQ(whisper, (Files{"turbo-q5 ggml-large-v3-turbo-q5_0.bin 548 1800",
                            "turbo ggml-large-v3-turbo.bin 1600 2800", "large ggml-large-v3.bin 3100 5000"}));

  std::vector<std::string> gguf;
  for (const auto& m : transcribe_catalog()) {
    gguf.push_back(
        fmt::format("{} {} {} {} {}", m.id, m.file, fmt::join(m.languages, ","), m.size_mb, m.need_mb));
  }
  EXPECT_EQ(gguf, (Files{"gigaam-ctc gigaam-v3-e2e-ctc-Q8_0.gguf ru 260 900",
                         "parakeet-v2 parakeet-tdt-0.6b-v2-Q8_0.gguf en 696 1600",
                         "parakeet-v3 parakeet-tdt-0.6b-v3-Q8_0.gguf "
                         "de,fr,es,it,pt,nl,pl,bg,hr,cs,da,et,fi,el,hu,lv,lt,mt,ro,sk,sl,sv 705 1600"}));

  std::vector<std::string> llm;
  for (const auto& m : llm_catalog()) {
    llm.push_back(
        fmt::format("{}|{}|{}|{}|{}|{}", m.id, m.name, m.file, m.size_mb, m.need_mb, m.paragraph_mode));
  }
  EXPECT_EQ(llm, (Files{"qwen17b|Qwen3 1.7B|qwen3-1.7b-q4_k_m.gguf|1056|2200|true",
                        "qwen7b|Qwen2.5 7B|qwen2.5-7b-instruct-q4_k_m.gguf|4360|5300|false"}));

  // The address of a Whisper model is the base followed by the file name. Nothing is put between
  // them, so the base has to end with a slash.
  EXPECT_EQ(whisper_model_url(whisper_catalog()[2]), std::string(WHISPER_BASE_URL) + "ggml-large-v3.bin");
  EXPECT_TRUE(WHISPER_BASE_URL.starts_with("https://") && WHISPER_BASE_URL.ends_with("/"));
}

TEST(Catalogues, SourcesTableIsWellFormedAndReadByTheCatalogues) {
  // Every row has its pinned digest; every address but the Whisper rows' (base + file) is https.
  for (const auto& source : MODEL_SOURCES) {
    const bool whisper = whisper_model_by_id(source.id).has_value();
    // Works in both directions: a Whisper row must have no address of its own, and another row
    // must not lack one.
    EXPECT_EQ(source.url.empty(), whisper) << source.id;
    EXPECT_TRUE(whisper || source.url.starts_with("https://")) << source.id;
    // A SHA-256 has 32 bytes, thus 64 hex digits; upper-case digits are refused.
    const bool hex = std::ranges::all_of(
        source.sha256, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    EXPECT_TRUE(source.sha256.size() == 64 && hex) << source.id;
  }
  EXPECT_TRUE(WHISPER_BASE_URL.starts_with("https://") && WHISPER_BASE_URL.ends_with("/"));
  // The GGUF speech models are stored under the last segment of their address.
  for (const auto& m : transcribe_catalog()) EXPECT_TRUE(m.url.ends_with(fmt::format("/{}", m.file))) << m.id;
  // The GigaAM archive comes from the recogniser's own model releases, by its dated name.
  const std::string_view gigaam = model_source("gigaam").url;
  EXPECT_TRUE(gigaam.starts_with("https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"));
  EXPECT_TRUE(gigaam.ends_with("/sherpa-onnx-nemo-ctc-punct-giga-am-v3-russian-2025-12-16.tar.bz2"));
  EXPECT_EQ(gigaam.find_first_of("?#"), std::string_view::npos);
  // Every catalogue id has its row, and the entries carry the row's address and digest.
  auto has_row = [](std::string_view id) {
    return std::ranges::any_of(MODEL_SOURCES, [&](const ModelSource& source) { return source.id == id; });
  };
  for (const auto& m : whisper_catalog()) {
    EXPECT_TRUE(has_row(m.id)) << m.id;
    EXPECT_EQ(m.sha256, model_source(m.id).sha256);
  }
  for (const auto& m : transcribe_catalog()) {
    EXPECT_TRUE(has_row(m.id)) << m.id;
    EXPECT_EQ(m.url, model_source(m.id).url);
    EXPECT_EQ(m.sha256, model_source(m.id).sha256);
  }
  for (const auto& m : llm_catalog()) {
    EXPECT_TRUE(has_row(m.id)) << m.id;
    EXPECT_EQ(m.url, model_source(m.id).url);
    EXPECT_EQ(m.sha256, model_source(m.id).sha256);
  }
  EXPECT_TRUE(has_row(GIGAAM_ID));
}

TEST(Catalogues, LookupsAreExact) {
  EXPECT_EQ(whisper_model_by_id("turbo")->file, "ggml-large-v3-turbo.bin");
  EXPECT_FALSE(whisper_model_by_id("Turbo").has_value());
  EXPECT_FALSE(whisper_model_by_id("").has_value());
  EXPECT_EQ(transcribe_model_by_id("gigaam-ctc")->file, "gigaam-v3-e2e-ctc-Q8_0.gguf");
  EXPECT_FALSE(transcribe_model_by_id("parakeet").has_value());
  // Accepts just the Parakeet entries: gigaam-ctc is in the same catalogue and is still refused.
  EXPECT_EQ(parakeet_model("parakeet-v2")->id, "parakeet-v2");
  EXPECT_EQ(parakeet_model("parakeet-v3")->id, "parakeet-v3");
  EXPECT_FALSE(parakeet_model("gigaam-ctc").has_value());
  EXPECT_EQ(llm_model_by_id("qwen7b").id, "qwen7b");
  // This lookup returns an entry, not an optional: an unknown, empty or differently cased id gives
  // qwen17b.
  for (const char* other : {"qwen17b", "QWEN7B", "", "qwen3b", "llama"}) {
    EXPECT_EQ(llm_model_by_id(other).id, "qwen17b") << other;
  }
}

TEST_F(CatalogTest, PathsAndWhatTheyCreate) {
  EXPECT_EQ(*gigaam_dir(data), data / "models" / "gigaam");
  // The unknown id "mine" leads to the file of qwen17b, by the same fallback as in the lookup.
  EXPECT_EQ(*llm_model_path(data, "mine"), data / "models" / "qwen3-1.7b-q4_k_m.gguf");
  EXPECT_EQ(*llm_model_path(data, "qwen7b"), data / "models" / "qwen2.5-7b-instruct-q4_k_m.gguf");
  EXPECT_FALSE(fs::exists(data));  // neither creates anything

  // From here on the lookups create the folder they point into, so the check that nothing exists
  // had to come before them.
  EXPECT_EQ(*whisper_model_path(data, "ggml-large-v3.bin"), data / "models" / "ggml-large-v3.bin");
  EXPECT_TRUE(fs::is_directory(data / "models"));
  EXPECT_EQ(*transcribe_model_path(data, "x.gguf"), data / "models" / "transcribe" / "x.gguf");
  EXPECT_TRUE(fs::is_directory(data / "models" / "transcribe"));
  EXPECT_EQ(*models_dir(data), data / "models");  // an existing folder is fine

  // An empty data path is an error; joined with "models" it would name a folder relative to the
  // working directory.
  EXPECT_EQ(models_dir(fs::path{}).error(), "unknown path");
  EXPECT_EQ(gigaam_dir(fs::path{}).error(), "unknown path");

  // A data folder that is a file: the folders cannot be created.
  test::write_file(dir / "file", "x");
  const auto blocked = models_dir(dir / "file");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
  EXPECT_FALSE(transcribe_model_path(dir / "file", "x.gguf").has_value());
  EXPECT_FALSE(whisper_model_path(dir / "file", "x.bin").has_value());
}

TEST_F(CatalogTest, PresenceChecks) {
  // The model file alone does not count: tokens.txt has to be there as well.
  installed({"gigaam/model.int8.onnx"});
  EXPECT_FALSE(gigaam_installed(data));
  installed({"gigaam/model.int8.onnx", "gigaam/tokens.txt"});
  EXPECT_TRUE(gigaam_installed(data));
  EXPECT_FALSE(gigaam_installed(fs::path{}));

  installed({});
  EXPECT_FALSE(transcribe_model_installed(data, "parakeet-v2"));
  EXPECT_TRUE(fs::is_directory(data / "models" / "transcribe"));  // the check creates the folder
  // The v3 file has ".part" after its full name, so it does not count as the model.
  installed({"transcribe/parakeet-tdt-0.6b-v2-Q8_0.gguf", "transcribe/parakeet-tdt-0.6b-v3-Q8_0.gguf.part"});
  EXPECT_TRUE(transcribe_model_installed(data, "parakeet-v2"));
  EXPECT_FALSE(transcribe_model_installed(data, "parakeet-v3"));
  EXPECT_FALSE(transcribe_model_installed(data, "whisper"));

  installed({});
  EXPECT_FALSE(llm_model_installed(data, "qwen7b"));
  EXPECT_FALSE(fs::exists(data));  // creates nothing
  installed({"qwen3-1.7b-q4_k_m.gguf"});
  EXPECT_TRUE(llm_model_installed(data, "qwen17b"));
  // An unknown id is checked as qwen17b, so "anything" counts as installed while that model's file
  // is there.
  EXPECT_TRUE(llm_model_installed(data, "anything"));
  EXPECT_FALSE(llm_model_installed(data, "qwen7b"));
}

TEST_F(CatalogTest, WhisperListing) {
  installed({"ggml-large-v3-turbo.bin", "ggml-large-v3-turbo-q5_0.part"});
  const auto rows = whisper_models(data);
  // Each catalogue entry has a row, installed or not. The first number in a row is the size hint
  // in MB, the second the bytes found on disk: 10 for the installed file and 0 for the others,
  // even where a ".part" file exists.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (WhisperModelInfo{"turbo-q5", "ggml-large-v3-turbo-q5_0.bin", 548, 0, false, 1800}));
  EXPECT_EQ(rows[1], (WhisperModelInfo{"turbo", "ggml-large-v3-turbo.bin", 1600, 10, true, 2800}));
  EXPECT_EQ(rows[2], (WhisperModelInfo{"large", "ggml-large-v3.bin", 3100, 0, false, 5000}));
  // Compared as text, so the key names and their order are fixed too.
  EXPECT_EQ(whisper_model_info_to_json(rows[1]).dump(),
            R"({"id":"turbo","fileName":"ggml-large-v3-turbo.bin","sizeHintMb":1600,"sizeBytes":10,)"
            R"("installed":true,"gpuMb":2800})");

  test::write_file(dir / "file", "x");
  // A data path that is a file or empty is no error for the listing: the rows are all there, with
  // nothing installed.
  for (const auto& data_dir : {dir / "file", fs::path{}}) {
    const auto absent = whisper_models(data_dir);
    ASSERT_EQ(absent.size(), 3u);
    for (const auto& row : absent) {
      EXPECT_FALSE(row.installed);
      EXPECT_EQ(row.size_bytes, 0u);
    }
  }
}

TEST_F(CatalogTest, WhisperModelResolution) {
  struct Case {
    std::optional<std::string> stored;
    Files files;
    const char* expected;
  };
  // A known stored model wins if its file is there. Otherwise the first installed one in catalogue
  // order is taken. With nothing installed a known stored id is kept, and a missing or unknown one
  // gives turbo-q5. So "large" with just the turbo file gives "turbo", but with no files it stays
  // "large". Case matters: "Large" is unknown.
  const Case cases[] = {
      {std::nullopt, {}, "turbo-q5"},
      {"large", {"ggml-large-v3-turbo.bin"}, "turbo"},
      {"large", {}, "large"},
      {"large", {"ggml-large-v3.bin", "ggml-large-v3-turbo-q5_0.bin"}, "large"},
      {"huge", {}, "turbo-q5"},
      {"huge", {"ggml-large-v3.bin"}, "large"},
      {"Large", {}, "turbo-q5"},
      {std::nullopt, {"ggml-large-v3.bin", "ggml-large-v3-turbo.bin"}, "turbo"},
      {std::nullopt, {"ggml-large-v3-turbo-q5_0.part"}, "turbo-q5"},
      {"turbo", {"ggml-large-v3-turbo.part", "ggml-large-v3.bin"}, "large"},
  };
  for (const auto& c : cases) {
    // The database is shared by the cases, so the previous setting has to go first. A case with no
    // stored value means no row at all, not an empty one.
    ASSERT_TRUE(db.exec("DELETE FROM settings").has_value());
    if (c.stored) {
      ASSERT_TRUE(storage::set_setting(db, "whisper_model", *c.stored).has_value());
    }
    installed(c.files);
    EXPECT_EQ(resolve_whisper_model(db, data), c.expected) << c.stored.value_or("(none)");
    EXPECT_EQ(storage::get_setting(db, "whisper_model"), c.stored);  // never written
  }
}

TEST_F(CatalogTest, LanguageModelResolution) {
  struct Case {
    const char* configured;
    Files files;
    const char* expected;
  };
  // The same rule with qwen17b as the fallback: an installed model steps in for a missing or
  // unknown one, and with no files a known id is kept. The configured id is passed in, so these
  // cases leave the database alone.
  const Case cases[] = {
      {"qwen7b", {}, "qwen7b"},
      {"qwen7b", {"qwen3-1.7b-q4_k_m.gguf"}, "qwen17b"},
      {"qwen7b", {"qwen2.5-7b-instruct-q4_k_m.gguf", "qwen3-1.7b-q4_k_m.gguf"}, "qwen7b"},
      {"qwen17b", {"qwen2.5-7b-instruct-q4_k_m.gguf"}, "qwen7b"},
      {"other", {}, "qwen17b"},
      {"other", {"qwen2.5-7b-instruct-q4_k_m.gguf"}, "qwen7b"},
      {"other", {"qwen3-1.7b-q4_k_m.gguf"}, "qwen17b"},
      {"", {}, "qwen17b"},
  };
  for (const auto& c : cases) {
    installed(c.files);
    EXPECT_EQ(resolve_llm_model(data, c.configured), c.expected) << c.configured;
  }
}

TEST_F(CatalogTest, EngineReadiness) {
  const Files gigaam{"gigaam/model.int8.onnx", "gigaam/tokens.txt"};
  const std::string ctc = "transcribe/gigaam-v3-e2e-ctc-Q8_0.gguf";
  struct Case {
    const char* engine;
    bool gpu;
    Files files;
    bool ready;
  };
  // GigaAM needs both files of its folder, and with the GPU also the CTC file, which adds to them
  // and does not replace them; both of its engine names behave alike. Whisper is ready with the
  // large model alone though no model is stored, because the choice falls back to what is
  // installed. A Parakeet version needs its own file. An empty or differently cased engine name is
  // not ready, even with model files present.
  const Case cases[] = {
      {"gigaam", false, gigaam, true},
      {"gigaam", true, gigaam, false},
      {"gigaam", true, {gigaam[0], gigaam[1], ctc}, true},
      {"gigaam", false, {gigaam[0], ctc}, false},
      {"gigaam", true, {gigaam[0], ctc}, false},
      {"gigaam", false, {ctc}, false},
      {"gigaam-ctc", false, gigaam, true},
      {"gigaam-ctc", true, gigaam, false},
      {"gigaam-ctc", true, {gigaam[0], gigaam[1], ctc}, true},
      {"whisper", true, {}, false},
      {"whisper", true, {"ggml-large-v3-turbo-q5_0.part"}, false},
      {"whisper", true, {"ggml-large-v3.bin"}, true},
      {"parakeet-v2", true, {"transcribe/parakeet-tdt-0.6b-v2-Q8_0.gguf"}, true},
      {"parakeet-v3", true, {"transcribe/parakeet-tdt-0.6b-v2-Q8_0.gguf"}, false},
      {"parakeet-v3", false, {"transcribe/parakeet-tdt-0.6b-v3-Q8_0.gguf"}, true},
      {"", true, {"ggml-large-v3.bin"}, false},
      {"Whisper", true, {"ggml-large-v3.bin"}, false},
      {"GigaAM", false, gigaam, false},
  };
  for (const auto& c : cases) {
    installed(c.files);
    storage::Settings settings;
    settings.engine = c.engine;
    settings.gpu = c.gpu;
    EXPECT_EQ(is_engine_ready(db, data, settings), c.ready) << c.engine << " gpu=" << c.gpu;
  }
}

}  // namespace
}  // namespace zaltrin::download
