/*
 * Checks how user settings survive a trip through a key and text table: what an empty table loads
 * as, how odd or older stored texts are decoded, and which keys a save writes and in what order.
 * Each fixture test opens its own database in a temporary folder, fills the settings table, loads
 * a record from it, and may save the record and read single keys back. Loading also looks at the
 * model files under the data folder, because an engine that is not stored is chosen from the
 * language and those files. Saving goes key by key, so the order of the writes decides what
 * remains after a failure.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "brand/brand.h"
#include "storage/settings/settings_store.h"
#include "support/temp_dir.h"

namespace zaltrin::storage {
namespace {

namespace fs = std::filesystem;
using util::Json;
using Rows = std::vector<std::pair<std::string, std::string>>;

// The database, the data folder and the documents folder all lie under one temporary folder, so no
// real settings or models can affect a result. Neither folder is created here: until a test
// installs a model file, the data folder does not exist.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // The assertions are fatal: if the database does not open, GoogleTest skips the test body, so no
  // test runs on an unopened connection.
  void SetUp() override {
    auto opened = open_db(dir / DB_FILE_NAME);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    db = std::move(*opened);
  }

  // Empties the table first, so a case sees its own rows and nothing from the case before. An
  // ASSERT here leaves only this helper; the calling test goes on, with the failure recorded.
  void store(const Rows& rows) {
    ASSERT_TRUE(db.exec("DELETE FROM settings").has_value());
    for (const auto& [key, value] : rows) ASSERT_TRUE(set_setting(db, key, value).has_value()) << key;
  }

  // Reads the table and the model folder anew on each call, so rows stored or files installed
  // since the last call show in the result.
  Settings load() { return load_settings(db, data_dir, docs_dir); }

  // One byte is enough content: the tests rely on a model counting as installed by its path alone.
  void install(const std::string& relative) { test::write_file(data_dir / "models" / relative, "x"); }

  // Needs the write_log table, which a test must create first on this same connection, since
  // SQLite temp tables are visible only to the connection that made them. The rows come back in
  // the order of the writes, through the growing key n.
  std::vector<std::string> logged_keys() {
    std::vector<std::string> keys;
    auto stmt = db.prepare("SELECT key FROM temp.write_log ORDER BY n");
    while (*stmt->step()) keys.push_back(stmt->get_text(0));
    return keys;
  }

  // Declaration order matters: the two paths below are built from dir, and db, declared last, is
  // destroyed first, so the connection closes before the temporary folder object goes.
  test::TempDir dir;
  fs::path data_dir = dir / "data";
  fs::path docs_dir = dir / "Документы";
  Database db;
};

TEST_F(SettingsStoreTest, EmptyTableLoadsTheDefaults) {
  const Settings s = load();
  EXPECT_EQ(s.language, brand::brand().language);
  // Pins the brand's own default as well: the line above would still pass if both sides changed
  // together.
  EXPECT_EQ(s.language, "ru");
  EXPECT_EQ(s.summary_language, "auto");
  EXPECT_EQ(s.output_dir, (docs_dir / "Zaltrin").string());
  EXPECT_EQ(s.storage_dir, (docs_dir / "Zaltrin" / "Записи").string());
  EXPECT_EQ(s.filename_template, "{date}_{name}");
  EXPECT_TRUE(s.diarization);
  EXPECT_EQ(s.diarization_speakers, std::nullopt);
  EXPECT_TRUE(s.gpu);
  EXPECT_TRUE(s.parallel_diarization);
  EXPECT_EQ(s.cpu_load, "normal");
  EXPECT_EQ(s.gigaam_mode, "always");
  EXPECT_EQ(s.engine, "");  // nothing installed
  EXPECT_TRUE(s.summarize);
  EXPECT_FALSE(s.summary_on_cpu);
  EXPECT_FALSE(s.diarization_on_cpu);
  EXPECT_FALSE(s.keep_temp);
  EXPECT_TRUE(s.export_summary);
  EXPECT_TRUE(s.auto_export_formats.empty());
  EXPECT_FALSE(s.watch_enabled);
  EXPECT_EQ(s.watch_interval, 60u);
  EXPECT_FALSE(s.watch_auto_start);
  EXPECT_TRUE(s.watch_folders.empty());
  EXPECT_FALSE(s.copy_manual);
  EXPECT_FALSE(s.close_to_tray);
  EXPECT_FALSE(s.autostart);
  EXPECT_EQ(s.llm_model, "qwen7b");
  EXPECT_TRUE(s.semantic_index);
  EXPECT_EQ(s.embedding_model, "e5-small");
  EXPECT_FALSE(s.onboarded);

  // Without a documents folder the two folders are empty texts.
  const Settings no_docs = load_settings(db, data_dir, fs::path{});
  // The subfolder names are not joined to an empty path, which would give the relative folder
  // "Zaltrin" under whatever the working directory is.
  EXPECT_EQ(no_docs.output_dir, "");
  EXPECT_EQ(no_docs.storage_dir, "");
}

TEST_F(SettingsStoreTest, StoredTextsAreDecodedWithTheirFallbacks) {
  // Values are compared through the JSON record, so one table can hold texts, numbers, flags and
  // lists. The stored key and the JSON name differ: the row key summary_language is read back as
  // summaryLanguage.
  struct Case {
    Rows rows;
    const char* field;  // JSON name in the record
    Json expected;
  };
  const Json none = nullptr;
  // Number fields fail in different ways. Speakers are trimmed, Unicode spaces included, and
  // anything outside 1 to 20 becomes null; 4294967299 is 2^32 + 3, so a parse that wrapped at 32
  // bits would wrongly give 3. The watch interval is not trimmed: a readable number is clamped to
  // 5..3600 (2 gives 5, 99999 gives 3600), while an unreadable one gives the default 60. The older
  // keys asr_engine and whisper_gpu count only where gigaam_mode or gpu is not stored.
  const Case cases[] = {
      {{{"language", "uk"}}, "language", "auto"},
      {{{"language", "uk"}, {"engine", "whisper"}}, "engine", ""},
      {{{"language", "uk"}, {"asr_engine", "whisper"}}, "engine", ""},
      {{{"language", "de"}, {"engine", "anything"}}, "engine", "anything"},
      {{{"summary_language", "uk"}}, "summaryLanguage", "auto"},
      {{{"summary_language", "en"}}, "summaryLanguage", "en"},
      {{{"diarization_speakers", " 3 "}}, "diarizationSpeakers", 3},
      {{{"diarization_speakers", "\xC2\xA0+20\xE3\x80\x80"}}, "diarizationSpeakers", 20},
      {{{"diarization_speakers", "1"}}, "diarizationSpeakers", 1},
      {{{"diarization_speakers", "0"}}, "diarizationSpeakers", none},
      {{{"diarization_speakers", "21"}}, "diarizationSpeakers", none},
      {{{"diarization_speakers", "-1"}}, "diarizationSpeakers", none},
      {{{"diarization_speakers", "abc"}}, "diarizationSpeakers", none},
      {{{"diarization_speakers", ""}}, "diarizationSpeakers", none},
      {{{"diarization_speakers", "4294967299"}}, "diarizationSpeakers", none},
      {{{"watch_interval", "2"}}, "watchInterval", 5},
      {{{"watch_interval", "99999"}}, "watchInterval", 3600},
      {{{"watch_interval", "+30"}}, "watchInterval", 30},
      {{{"watch_interval", " 30"}}, "watchInterval", 60},
      {{{"watch_interval", "30 "}}, "watchInterval", 60},
      {{{"watch_interval", "+"}}, "watchInterval", 60},
      {{{"watch_interval", "++30"}}, "watchInterval", 60},
      {{{"watch_interval", "4294967296"}}, "watchInterval", 60},
      {{{"watch_interval", ""}}, "watchInterval", 60},
      {{{"gigaam_mode", "Off"}}, "gigaamMode", "fallback"},
      {{{"gigaam_mode", "off"}}, "gigaamMode", "off"},
      {{{"gigaam_mode", "always"}}, "gigaamMode", "always"},
      {{{"gigaam_mode", ""}}, "gigaamMode", "fallback"},
      {{{"asr_engine", "whisper"}}, "gigaamMode", "off"},
      {{{"asr_engine", "whisper"}}, "engine", "whisper"},
      {{{"asr_engine", "gigaam"}}, "gigaamMode", "always"},
      {{{"asr_engine", "gigaam"}}, "engine", "gigaam"},
      {{{"asr_engine", "whisper"}, {"gigaam_mode", "always"}}, "gigaamMode", "always"},
      {{{"llm_model", "qwen3b"}}, "llmModel", "qwen7b"},
      {{{"llm_model", "qwen4b"}}, "llmModel", "qwen7b"},
      {{{"llm_model", "qwen17b"}}, "llmModel", "qwen17b"},
      {{{"llm_model", "mine"}}, "llmModel", "mine"},
      {{{"gpu", "0"}, {"whisper_gpu", "1"}}, "gpu", false},
      {{{"whisper_gpu", "0"}}, "gpu", false},
      {{{"whisper_gpu", "1"}}, "gpu", true},
      {{{"diarization", "1"}}, "diarization", true},
      {{{"diarization", "true"}}, "diarization", false},
      {{{"diarization", "11"}}, "diarization", false},
      {{{"semantic_index", ""}}, "semanticIndex", false},
      {{{"onboarded", "1"}}, "onboarded", true},
      {{{"auto_export_formats", "txt, ,md,"}}, "autoExportFormats", Json::array({"txt", "md"})},
      {{{"auto_export_formats", ""}}, "autoExportFormats", Json::array()},
      {{{"watch_folders", R"([{"path":"/in","recursive":true}])"}},
       "watchFolders",
       Json::parse(R"([{"path":"/in","recursive":true,"copyToWork":false,"deleteSource":false}])")},
      {{{"watch_folders", R"([{"path":"/in"}])"}}, "watchFolders", Json::array()},
      {{{"watch_folders", "not json"}}, "watchFolders", Json::array()},
      {{{"output_dir", ""}}, "outputDir", ""},
      {{{"storage_dir", "/elsewhere"}}, "storageDir", "/elsewhere"},
  };
  for (const auto& c : cases) {
    store(c.rows);
    // No model is installed in this test, so a non-empty engine can come only from the stored
    // rows.
    const Json loaded = settings_to_json(load());
    EXPECT_EQ(loaded[c.field], c.expected)
        << c.field << " from " << c.rows.front().first << "=" << c.rows.front().second;
  }
}

TEST_F(SettingsStoreTest, DefaultEngineFollowsLanguageAndInstalledModels) {
  struct Case {
    const char* language;
    std::vector<std::string> installed;  // files under models/
    const char* engine;
  };
  // The rows come in near pairs. For "ru" the gigaam folder counts only with both its files; for
  // "en" the v2 parakeet file is taken and v3 is not, while "de" and "sv" take v3. A ".part" file
  // does not count as a model, and "auto" picks no engine even with models present.
  const Case cases[] = {
      {"ru", {}, ""},
      {"ru", {"gigaam/model.int8.onnx", "gigaam/tokens.txt"}, "gigaam"},
      {"ru", {"gigaam/tokens.txt"}, ""},
      {"ru", {"transcribe/gigaam-v3-e2e-ctc-Q8_0.gguf"}, "gigaam"},
      {"ru", {"ggml-large-v3.bin"}, "whisper"},
      {"en", {"transcribe/parakeet-tdt-0.6b-v2-Q8_0.gguf"}, "parakeet-v2"},
      {"en", {"transcribe/parakeet-tdt-0.6b-v3-Q8_0.gguf"}, ""},
      {"en", {"ggml-large-v3-turbo.bin"}, "whisper"},
      {"de", {"transcribe/parakeet-tdt-0.6b-v3-Q8_0.gguf"}, "parakeet-v3"},
      {"sv", {"transcribe/parakeet-tdt-0.6b-v3-Q8_0.gguf"}, "parakeet-v3"},
      {"de", {"ggml-large-v3-turbo-q5_0.bin"}, "whisper"},
      {"de", {"ggml-large-v3-turbo-q5_0.part"}, ""},
      {"de", {}, ""},
      {"auto",
       {"transcribe/parakeet-tdt-0.6b-v3-Q8_0.gguf", "gigaam/model.int8.onnx", "gigaam/tokens.txt"},
       ""},
      {"ja", {"ggml-large-v3.bin"}, "whisper"},
  };
  for (const auto& c : cases) {
    // Removes the models of the previous case, which would otherwise still count as installed. On
    // the first pass the folder is absent, which remove_all accepts without an error.
    fs::remove_all(data_dir);
    for (const auto& file : c.installed) install(file);
    // Only the language is stored, so the engine has to be derived.
    store({{"language", c.language}});
    EXPECT_EQ(load().engine, c.engine) << c.language << " with " << c.installed.size() << " files";
  }
  // A stored legacy choice wins over what is installed.
  store({{"language", "en"}, {"asr_engine", "gigaam"}});
  // The last case left just a ggml file installed, so "gigaam" can come only from the stored key.
  EXPECT_EQ(load().engine, "gigaam");
}

// Temp triggers record each insert and update on the settings table, so the test sees the real
// sequence of writes and not just the final rows. Both kinds are needed: the first save inserts
// the keys, the second updates them.
TEST_F(SettingsStoreTest, SaveWritesThe29KeysInTheirOrderAndLoadsBack) {
  ASSERT_TRUE(db.exec("CREATE TEMP TABLE write_log (n INTEGER PRIMARY KEY, key TEXT);"
                      "CREATE TEMP TRIGGER log_insert AFTER INSERT ON main.settings "
                      "BEGIN INSERT INTO write_log (key) VALUES (new.key); END;"
                      "CREATE TEMP TRIGGER log_update AFTER UPDATE ON main.settings "
                      "BEGIN INSERT INTO write_log (key) VALUES (new.key); END;")
                  .has_value());
  Settings s = load();
  s.language = "en";
  s.engine = "parakeet-v2";
  // Below the minimum of 5, to show that this field is clamped while saving.
  s.watch_interval = 1;
  s.diarization_speakers.reset();
  s.auto_export_formats = {"txt", "docx"};
  s.watch_folders = {{"C:\\Записи", true, true, false}};
  s.gpu = false;
  ASSERT_TRUE(save_settings(db, s).has_value());

  // A new setting needs a place in this list, and the place matters: when a save fails, the keys
  // before the failing one are already stored. The diarization_speakers key comes before gpu, and
  // parallel after it.
  const std::vector<std::string> order{"language",
                                       "engine",
                                       "summary_language",
                                       "output_dir",
                                       "filename_template",
                                       "diarization",
                                       "diarization_speakers",
                                       "gpu",
                                       "parallel",
                                       "cpu_load",
                                       "gigaam_mode",
                                       "summarize",
                                       "summary_on_cpu",
                                       "diarization_on_cpu",
                                       "keep_temp",
                                       "export_summary",
                                       "auto_export_formats",
                                       "watch_enabled",
                                       "watch_interval",
                                       "watch_auto_start",
                                       "watch_folders",
                                       "close_to_tray",
                                       "storage_dir",
                                       "copy_manual",
                                       "autostart",
                                       "llm_model",
                                       "embedding_model",
                                       "semantic_index",
                                       "onboarded"};
  EXPECT_EQ(logged_keys(), order);

  EXPECT_EQ(get_setting(db, "watch_interval"), "5");
  // An unset speaker count is written as an empty text, not left out, so it replaces any earlier
  // number.
  EXPECT_EQ(get_setting(db, "diarization_speakers"), "");
  EXPECT_EQ(get_setting(db, "gpu"), "0");
  EXPECT_EQ(get_setting(db, "diarization"), "1");
  EXPECT_EQ(get_setting(db, "auto_export_formats"), "txt,docx");
  EXPECT_EQ(get_setting(db, "watch_folders"),
            R"([{"path":"C:\\Записи","recursive":true,"copyToWork":true,"deleteSource":false}])");

  // Saved again unchanged: every key is written once more.
  ASSERT_TRUE(save_settings(db, s).has_value());
  // The log is not cleared between the saves: 29 writes from each make 58.
  EXPECT_EQ(logged_keys().size(), 58u);

  Settings expected = s;
  // The interval is the one field that comes back changed: 1 was stored as 5. The engine stays
  // "parakeet-v2" although no such model is installed, because a stored engine is kept.
  expected.watch_interval = 5;
  EXPECT_EQ(load(), expected);
}

// Out-of-range values reach the table as given and are corrected only on loading: 50 speakers is
// stored as "50" and loads as unset, being over 20. An unknown gigaam_mode loads as "fallback",
// whereas a missing one loads as "always".
TEST_F(SettingsStoreTest, SaveIsNotNormalisedButTheNextLoadIs) {
  Settings s = load();
  s.language = "uk";
  s.gigaam_mode = "sometimes";
  s.diarization_speakers = 50;
  ASSERT_TRUE(save_settings(db, s).has_value());
  EXPECT_EQ(get_setting(db, "language"), "uk");
  EXPECT_EQ(get_setting(db, "gigaam_mode"), "sometimes");
  EXPECT_EQ(get_setting(db, "diarization_speakers"), "50");
  const Settings loaded = load();
  EXPECT_EQ(loaded.language, "auto");
  EXPECT_EQ(loaded.engine, "");
  EXPECT_EQ(loaded.gigaam_mode, "fallback");
  EXPECT_EQ(loaded.diarization_speakers, std::nullopt);

  // A list that cannot be written as JSON is stored as an empty one.
  s.watch_folders = {{"/bad\xFF", true, false, false}};
  // The byte 0xFF is never valid in UTF-8, so the list has no JSON form; the save still succeeds.
  ASSERT_TRUE(save_settings(db, s).has_value());
  EXPECT_EQ(get_setting(db, "watch_folders"), "[]");
}

TEST_F(SettingsStoreTest, AFailedSaveKeepsTheKeysWrittenBeforeIt) {
  // The gpu row must exist beforehand, because the trigger below fires on an update and would not
  // see a first insert.
  store({{"gpu", "1"}, {"parallel", "0"}, {"onboarded", "0"}});
  // RAISE(ABORT) undoes only the statement that fired it, so earlier writes of the save last
  // unless a transaction around them is rolled back. The test holds the save to keeping them.
  ASSERT_TRUE(db.exec("CREATE TEMP TRIGGER refuse_gpu BEFORE UPDATE ON main.settings WHEN new.key = 'gpu' "
                      "BEGIN SELECT RAISE(ABORT, 'gpu refused'); END;")
                  .has_value());
  Settings s = load();
  s.language = "en";
  s.diarization_speakers = 4;
  s.gpu = false;
  s.parallel_diarization = true;
  s.onboarded = true;
  auto saved = save_settings(db, s);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(db_error_text(saved.error()), "gpu refused");
  // In the save order, language is first, diarization_speakers seventh and gpu eighth, so the
  // first two hold new values and gpu keeps its old one.
  EXPECT_EQ(get_setting(db, "language"), "en");
  EXPECT_EQ(get_setting(db, "diarization_speakers"), "4");
  EXPECT_EQ(get_setting(db, "gpu"), "1");
  EXPECT_EQ(get_setting(db, "parallel"), "0");
  EXPECT_EQ(get_setting(db, "onboarded"), "0");
  // Comes after gpu and had no row before, so it is still absent: the save stopped at the failure
  // and did not carry on with the remaining keys.
  EXPECT_EQ(get_setting(db, "cpu_load"), std::nullopt);
}

TEST_F(SettingsStoreTest, SingleKeysReadOnlyText) {
  EXPECT_EQ(get_setting(db, "missing"), std::nullopt);
  auto changed = set_setting(db, "summary_preset", "p1");
  ASSERT_TRUE(changed.has_value());
  // The value returned is the number of rows changed.
  EXPECT_EQ(*changed, 1);
  ASSERT_TRUE(set_setting(db, "summary_preset", "p2").has_value());
  EXPECT_EQ(get_setting(db, "summary_preset"), "p2");
  // X'31' is the byte of the character "1", so that row is refused for its blob type and not its
  // content. In X'C328' the byte C3 opens a two-byte sequence that 28 cannot continue, so the text
  // is not valid UTF-8.
  ASSERT_TRUE(db.exec("INSERT INTO settings (key, value) VALUES ('blob', X'31'), "
                      "('bad_utf8', CAST(X'C328' AS TEXT)), ('number', 5)")
                  .has_value());
  EXPECT_EQ(get_setting(db, "blob"), std::nullopt);
  EXPECT_EQ(get_setting(db, "bad_utf8"), std::nullopt);
  EXPECT_EQ(get_setting(db, "number"), "5");  // TEXT affinity stores it as text
  // Keys the program keeps for itself survive a save and do not disturb a load.
  ASSERT_TRUE(save_settings(db, load()).has_value());
  // A save touches just its own keys and does not clear the table, so a key outside the settings
  // record is kept.
  EXPECT_EQ(get_setting(db, "summary_preset"), "p2");
}

// 4294967295 is 2^32 - 1, the largest value that fits; one more is refused instead of wrapping to
// 0. Leading zeros are allowed.
TEST(StoredNumbers, DecimalWithOneOptionalPlus) {
  EXPECT_EQ(parse_u32_text("0"), 0u);
  EXPECT_EQ(parse_u32_text("+30"), 30u);
  EXPECT_EQ(parse_u32_text("007"), 7u);
  EXPECT_EQ(parse_u32_text("4294967295"), 4294967295u);
  // Spaces are refused here, so a caller that wants to accept " 3 " has to trim it first. The last
  // entry is a full-width digit one, which is not an ASCII digit.
  for (const char* bad : {"", "+", "-1", "-0", "++1", " 1", "1 ", "4294967296", "1e3", "0x10", "１"}) {
    EXPECT_EQ(parse_u32_text(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace zaltrin::storage
