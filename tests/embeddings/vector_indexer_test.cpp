/*
 * Checks how chunk texts are cut into windows and how an indexing pass turns those windows into
 * rows of chunk_vectors. The CutWindows tests call the cutter directly. The IndexerTest tests
 * write jobs and chunks through their own database connection, run a pass on the database path,
 * then count rows and announcements. A pass is started by index_embeddings, which returns its
 * error, or by embeddings_loop_pass and reindex_embeddings_task, whose outcome shows only in rows,
 * events, the log and the shared flag embeddings_indexing. Model files have to be installed before
 * a pass that is meant to store anything.
 */
#include "embeddings/vector_indexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "embeddings/tokenizer.h"
#include "support/embeddings.h"
#include "support/jobs.h"
#include "support/temp_dir.h"
#include "util/json_reader.h"
#include "util/log.h"

namespace zaltrin::embeddings {
namespace {

namespace fs = std::filesystem;

// Appends whole pieces, so a multi-byte character is never split: 420 times "ж" is 840 bytes but
// 420 characters.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which for well-formed text is
// the number of code points: "ж" has two bytes and counts once.
size_t chars(std::string_view text) {
  size_t count = 0;
  for (char ch : text) count += (static_cast<unsigned char>(ch) & 0xc0) != 0x80;
  return count;
}

// ---- windows ------------------------------------------------------------------------------------

TEST(CutWindows, PacksSentencesIntoWindowsOf420Characters) {
  // The second sentence keeps its leading blank, and each sentence gets one after it: "Hello. "
  // and " World. " join to two blanks in the middle.
  EXPECT_EQ(cut_windows("Hello. World."), std::vector<std::string>{"Hello.  World. "});

  // A sentence too long for one window is cut hard: 1000 = 420 + 420 + 160. It does not share the
  // window of "Hi. ", and its pieces get no blank at the end.
  const auto long_word = cut_windows("Hi." + repeat("ж", 1000));
  ASSERT_EQ(long_word.size(), 4u);
  EXPECT_EQ(long_word[0], "Hi. ");
  EXPECT_EQ(long_word[1], repeat("ж", 420));
  EXPECT_EQ(long_word[3], repeat("ж", 160));

  // A sentence of exactly 420 characters stays whole, and its blank brings the window to 421. "Ok.
  // " before it makes 424, so it opens a window of its own, and "Next." no longer fits behind it.
  const std::string sentence_420 = repeat("a", 419) + ".";
  EXPECT_EQ(cut_windows("Ok." + sentence_420 + "Next."),
            (std::vector<std::string>{"Ok. ", sentence_420 + " ", "Next. "}));

  // A window of 300 characters (a sentence of 299 and its blank) and a sentence of 121: 421 > 420.
  const std::string first = repeat("б", 298) + "!";
  const std::string second = repeat("в", 120) + "?";
  const auto split = cut_windows(first + second);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0], first + " ");
  EXPECT_EQ(split[1], second + " ");
  // The window holds 300 characters and the sentence 120. The limit is tested before the closing
  // blank is added, so 420 still fits.
  EXPECT_EQ(cut_windows(first + repeat("в", 119) + "?").size(), 1u);  // exactly 420

  EXPECT_TRUE(cut_windows("").empty());
  // White space alone gives no window, and the no-break space U+00A0 counts as white space here.
  EXPECT_TRUE(cut_windows(" \n\t\u00a0").empty());
  // Sentences keep their white space, and a window gets a blank after each of them.
  EXPECT_EQ(cut_windows("Wait… what\nnext"), (std::vector<std::string>{"Wait…  what\n next "}));
}

// The bound is 421 rather than 420 because the blank after the last sentence is not counted
// against the limit.
TEST(CutWindows, NoWindowExceeds421Characters) {
  const std::string text = repeat("Short one. ", 50) + repeat("x", 900) + " tail. " + repeat("Да! ", 200);
  for (const std::string& window : cut_windows(text)) EXPECT_LE(chars(window), 421u) << window;
  // Any bytes at all: an ill-formed byte counts as one character.
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 2000, '\0');
    for (char& ch : bytes) ch = static_cast<char>(random() % 256);
    for (const std::string& window : cut_windows(bytes)) EXPECT_LE(chars(window), 421u);
  }
}

// ---- passes -------------------------------------------------------------------------------------

class IndexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZALTRIN_SKIP_WITHOUT_ORT();
    // The database file lies in this folder, and SQLite does not create missing folders, so this
    // has to come before open_db.
    fs::create_directories(data_dir());
    auto db = storage::open_db(db_path());
    ASSERT_TRUE(db);
    db_ = std::move(*db);
    context_.places = {data_dir(), test::ort_library()};
    context_.announce_changed = [this] { ++events_; };
    context_.engine = &engine_;
  }

  fs::path data_dir() const { return dir_.path() / "data"; }
  fs::path db_path() const { return dir_.path() / "data" / "zlt.db"; }

  // Chunks are numbered from 0 by their position, with ids such as "job-a:0". A failed ASSERT_TRUE
  // leaves only this helper, not the test that called it.
  void add_job(const std::string& id, const std::vector<std::string>& chunk_texts) {
    test::insert_job(db_, {.id = id});
    for (size_t idx = 0; idx < chunk_texts.size(); ++idx) {
      ASSERT_TRUE(
          db_.execute("INSERT INTO chunks (id, job_id, idx, start_ms, end_ms, speaker, text, text_stem)"
                      " VALUES (?1, ?2, ?3, 0, 1, NULL, ?4, '')",
                      id + ":" + std::to_string(idx), id, static_cast<int64_t>(idx), chunk_texts[idx]));
    }
  }

  // Replaces an earlier value, so a test can set the switch several times. The value is stored as
  // text.
  void set_semantic_index(const std::string& value) {
    ASSERT_TRUE(
        db_.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('semantic_index', ?1)", value));
  }

  // Expects a query that gives at least one row and reads its first column. An error while
  // stepping counts as no row and fails the expectation too.
  int64_t count(const std::string& sql) {
    auto stmt = db_.prepare(sql);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->get_int64(0);
  }

  int64_t rows_of(const std::string& job) {
    return count("SELECT COUNT(*) FROM chunk_vectors WHERE job_id = '" + job + "'");
  }

  // Declared first and so destroyed last, after the database connection inside this folder is
  // closed.
  test::TempDir dir_;
  storage::Database db_;
  // Declared before context_, which keeps a pointer to it, so the engine outlives the context.
  EmbeddingEngine engine_;
  IndexerContext context_;
  // Calls of announce_changed so far. Tests with several passes set it back to 0 to count one pass
  // alone.
  int events_ = 0;
};

TEST_F(IndexerTest, StoresOneVectorPerWindow) {
  test::install_tiny_embeddings(data_dir());
  add_job("job-a", {"Hello. World.", "Hi." + repeat("x", 1000)});
  add_job("job-b", {"Бюджет обсуждали в понедельник."});
  // This test never sets semantic_index, and an unforced pass indexes all the same.
  ASSERT_TRUE(index_embeddings(context_, db_path(), false));
  EXPECT_EQ(events_, 2);
  // One window for the first chunk and four for the second: "Hi. ", then 420, 420 and 160
  // characters.
  EXPECT_EQ(rows_of("job-a"), 5);
  EXPECT_EQ(rows_of("job-b"), 1);

  auto stmt = db_.prepare(
      "SELECT chunk_idx, window_idx, model, dims, vector FROM chunk_vectors WHERE job_id = 'job-a'"
      " ORDER BY chunk_idx, window_idx");
  ASSERT_TRUE(stmt);
  const Tokenizer tokenizer = Tokenizer::load(test::embeddings_fixture("spm_tokenizer.json")).value();
  const std::vector<std::pair<int64_t, int64_t>> keys = {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}};
  const std::vector<std::string> windows_1 = cut_windows("Hi." + repeat("x", 1000));
  for (const auto& [chunk, window] : keys) {
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_EQ(stmt->get_int64(0), chunk);
    EXPECT_EQ(stmt->get_int64(1), window);
    EXPECT_EQ(stmt->get_text(2), "e5-small");
    EXPECT_EQ(stmt->get_int64(3), 384);
    const std::vector<uint8_t> blob = stmt->get_blob(4);
    ASSERT_EQ(blob.size(), 1536u);
    const std::string text = chunk == 0 ? "Hello.  World. " : windows_1[window];
    // What gets embedded is the window with "passage: " in front, so the expected vector is
    // computed from the ids of that same text.
    const std::vector<float> expected =
        test::tiny_expected_vector(tokenizer.encode("passage: " + text).value());
    // Four bytes make one dimension, hence 384 * 4 = 1536 above. The bytes 00 00 80 3f, for
    // example, give 0x3f800000, which is 1.0.
    for (size_t d = 0; d < 384; ++d) {
      // Little-endian 32-bit floats.
      const uint32_t bits = blob[4 * d] | blob[4 * d + 1] << 8 | blob[4 * d + 2] << 16 |
                            static_cast<uint32_t>(blob[4 * d + 3]) << 24;
      float value = 0;
      std::memcpy(&value, &bits, 4);
      ASSERT_NEAR(value, expected[d], 1e-5) << chunk << "/" << window << " dimension " << d;
    }
  }

  // Nothing left to do: no event, nothing changes.
  ASSERT_TRUE(index_embeddings(context_, db_path(), false));
  EXPECT_EQ(events_, 2);
}

TEST_F(IndexerTest, HonoursTheSemanticIndexSettingUnlessForced) {
  test::install_tiny_embeddings(data_dir());
  add_job("job-a", {"Some text."});
  // "true" and an empty value switch indexing off just as "0" does; further down "1" switches it
  // on.
  for (const char* off : {"0", "true", ""}) {
    set_semantic_index(off);
    embeddings_loop_pass(context_, db_path());
    EXPECT_EQ(rows_of("job-a"), 0) << off;
  }
  EXPECT_EQ(events_, 0);
  // The setting is still off at this point, so only the force argument lets this pass index.
  ASSERT_TRUE(index_embeddings(context_, db_path(), true));
  EXPECT_EQ(rows_of("job-a"), 1);

  add_job("job-b", {"More text."});
  set_semantic_index("1");
  embeddings_loop_pass(context_, db_path());
  EXPECT_EQ(rows_of("job-b"), 1);
  EXPECT_FALSE(embeddings_indexing.load());
}

TEST_F(IndexerTest, WithoutModelFilesAPassDoesNothing) {
  add_job("job-a", {"Some text."});
  // Missing model files are not an error: even a forced pass reports success.
  ASSERT_TRUE(index_embeddings(context_, db_path(), true));
  EXPECT_EQ(rows_of("job-a"), 0);
  EXPECT_EQ(events_, 0);
}

TEST_F(IndexerTest, BlankChunksGiveNoRowsAndStayOnTheList) {
  test::install_tiny_embeddings(data_dir());
  add_job("job-a", {" ", "\n\n"});
  // Blank texts are cut into no windows at all, so there is nothing to store and nothing to
  // announce.
  ASSERT_TRUE(index_embeddings(context_, db_path(), false));
  EXPECT_EQ(rows_of("job-a"), 0);
  EXPECT_EQ(events_, 0);
}

TEST_F(IndexerTest, ABrokenModelFileStoresNothing) {
  test::install_tiny_embeddings(data_dir());
  // Has to follow install_tiny_embeddings, whose model file it overwrites.
  test::write_file(data_dir() / "embeddings" / "e5-small" / "model.onnx", "not a model");
  add_job("job-a", {"Some text."});
  embeddings_loop_pass(context_, db_path());
  EXPECT_EQ(rows_of("job-a"), 0);
  EXPECT_EQ(events_, 1);  // the failed pass
}

TEST_F(IndexerTest, ALoopTickSkipsWhileAPassRuns) {
  test::install_tiny_embeddings(data_dir());
  add_job("job-a", {"Some text."});
  // Set by hand to look like a running pass. The loop pass must leave the flag alone, since it
  // belongs to someone else, while the re-index task runs with the flag already set and clears it
  // when it ends.
  embeddings_indexing.store(true);
  embeddings_loop_pass(context_, db_path());
  EXPECT_EQ(rows_of("job-a"), 0);
  EXPECT_TRUE(embeddings_indexing.load());
  reindex_embeddings_task(context_, db_path());
  EXPECT_FALSE(embeddings_indexing.load());
  EXPECT_EQ(rows_of("job-a"), 1);
  EXPECT_EQ(events_, 2);  // the stored job, and the re-index's own announcement
}

// A failure on the third of five jobs keeps the first two jobs' rows; the next pass takes the rest.
TEST_F(IndexerTest, AFailedJobEndsThePassAndTheNextPassGoesOn) {
  // A tokenizer without an unknown piece cannot encode "ы": the third job's embed call fails.
  auto tokenizer = util::parse_json_strict(test::read_file(test::embeddings_fixture("plain_tokenizer.json")));
  (*tokenizer)["model"]["unk_id"] = nullptr;
  // Each text is embedded behind this prefix, so without pieces for its letters the first job
  // would fail already.
  for (const char* piece : {"p", "s", "g", "e", ":"}) {
    (*tokenizer)["model"]["vocab"].push_back(util::Json::array({piece, -5.0}));  // for "passage: "
  }
  test::install_tiny_embeddings(data_dir(), "plain_tokenizer.json");
  // Replaces the tokenizer that was just installed with the edited copy, so the order of these two
  // calls matters.
  test::write_file(data_dir() / "embeddings" / "e5-small" / "tokenizer.json", tokenizer->dump());
  add_job("job-1", {"ab."});
  add_job("job-2", {"abc. cd."});
  add_job("job-3", {"ab ы."});
  add_job("job-4", {"dad."});
  add_job("job-5", {"да нет."});

  test::TempDir logs;
  util::init_logging(logs.path(), false);
  embeddings_loop_pass(context_, db_path());
  // Closes the log before it is read below, so that the warning is in the file by then.
  util::shutdown_logging();
  EXPECT_EQ(rows_of("job-1"), 1);
  EXPECT_EQ(rows_of("job-2"), 1);
  // Two rows in total: jobs 4 and 5 have none either, although their texts could be encoded,
  // because the pass ended at job 3.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_vectors"), 2);
  EXPECT_EQ(events_, 3);  // two stored jobs and the failed pass
  const std::string log = test::read_file(logs / util::LOG_FILE_NAME);
  EXPECT_NE(log.find("[embeddings][WARN] indexing failed: Unigram: an unknown character"), std::string::npos)
      << log;

  ASSERT_TRUE(db_.execute("UPDATE chunks SET text = 'ab.' WHERE job_id = 'job-3'"));
  events_ = 0;
  embeddings_loop_pass(context_, db_path());
  // Jobs 3, 4 and 5. The first two already have their vectors and are not embedded or announced
  // again.
  EXPECT_EQ(events_, 3);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT job_id) FROM chunk_vectors"), 5);
}

// Chunks rebuilt or removed while their job is embedded: the vectors of the earlier text are not stored
// and the next pass embeds what the chunks say then. Chunks written again with the same texts keep them.
TEST_F(IndexerTest, AJobRebuiltWhileItIsEmbeddedStoresNothing) {
  test::install_tiny_embeddings(data_dir());
  const struct {
    const char* name;
    const char* change;
    int64_t rows;
    int64_t rows_after_next_pass;
  } cases[] = {
      {"text changed", "UPDATE chunks SET text = 'Other words. More.' WHERE job_id = 'job-a'", 0, 1},
      {"chunks removed", "DELETE FROM chunks WHERE job_id = 'job-a'", 0, 0},
      {"same texts written again",
       "DELETE FROM chunks WHERE job_id = 'job-a'; INSERT INTO chunks (id, job_id, idx, start_ms, end_ms, "
       "speaker, text, text_stem) VALUES ('job-a:0', 'job-a', 0, 0, 1, 'Anna', 'Some text.', '')",
       1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_job("job-a", {"Some text."});
    events_ = 0;
    // The hook changes the chunks through the test's own connection after the job's vectors are
    // computed and before they are stored.
    context_.job_embedded = [&](std::string_view) { ASSERT_TRUE(db_.exec(c.change)); };
    ASSERT_TRUE(index_embeddings(context_, db_path(), false));
    // Removed so that the next pass does not apply the change again, and because the lambda refers
    // to the loop's c.
    context_.job_embedded = nullptr;
    EXPECT_EQ(rows_of("job-a"), c.rows);
    // A stored job is announced once and a discarded one not at all, so for this single-window job
    // events and rows are equal.
    EXPECT_EQ(events_, c.rows);

    ASSERT_TRUE(index_embeddings(context_, db_path(), false));
    EXPECT_EQ(rows_of("job-a"), c.rows_after_next_pass) << "the next pass";
    // Clears the way for the next case, which adds job-a anew.
    ASSERT_TRUE(db_.exec("DELETE FROM jobs"));
  }
}

TEST_F(IndexerTest, ADatabaseThatCannotOpenEndsThePassWithItsError) {
  // The folder is not created here, so opening fails. No model is installed either, but that alone
  // would end in success, so the error has to come from the database.
  auto failed = index_embeddings(context_, dir_.path() / "missing" / "dir" / "zlt.db", true);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

}  // namespace
}  // namespace zaltrin::embeddings
