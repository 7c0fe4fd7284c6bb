// Embedding benchmark: the tokenizer's speed on Russian and English text, and a vector-indexer pass
// (windows per second) over a synthetic archive with the tiny stand-in encoder; with a real e5-small
// model in ZALTRIN_E5_MODEL_DIR (model.onnx + tokenizer.json) also its load time and a pass with it.
//
//   bench_embed [jobs=40] [chunks per job=20]
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_random.h"
#include "embeddings/engine.h"
#include "embeddings/tokenizer.h"
#include "embeddings/vector_indexer.h"
#include "storage/db/database.h"
#include "support/build_paths.h"

namespace {

using namespace zaltrin;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

const fs::path SOURCE_DIR = zaltrin::test::source_root();

// Finds the ONNX Runtime library relative to the running program, not to the working directory.
// With the program at build/bin/bench_embed, two parent steps give build, and the result lies in
// build/lib/zaltrin/ort.
fs::path ort_library() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return exe.parent_path().parent_path() / "lib" / "zaltrin" / "ort" / embeddings::ORT_LIBRARY_FILE;
}

// Sentences of speech-like text from a few dozen common words.
class TextMaker : public bench::Random {
 public:
  // The seed is fixed, so every new TextMaker starts the same sequence and repeated runs time the
  // same text.
  TextMaker() : Random(42) {}

  std::string sentence(bool russian) {
    static const char* const en[] = {"the",       "budget",   "meeting", "running", "quarterly", "reports",
                                     "we",        "should",   "discuss", "between", "teams",     "and",
                                     "customers", "planning", "next",    "week",    "numbers",   "growing",
                                     "slowly",    "because",  "of",      "hiring",  "decisions", "Monday"};
    static const char* const ru[] = {"бюджет",    "встречи", "на",      "следующей", "неделе", "мы",
                                     "обсуждали", "отчёты",  "команды", "клиентами", "и",      "их",
                                     "планами",   "продажи", "растут",  "медленно",  "потому", "что",
                                     "решения",   "о",       "найме",   "приняты",   "поздно", "стратегия"};
    // The remainder runs from 0 to 13, so a sentence has 6 to 19 words.
    const int words = 6 + static_cast<int>(next() % 14);
    std::string out;
    for (int i = 0; i < words; ++i) {
      if (i) out.push_back(' ');
      out.append(russian ? ru[zipf(std::size(ru))] : en[zipf(std::size(en))]);
    }
    out.push_back(next() % 5 == 0 ? '?' : '.');
    return out;
  }
};

// Builds all the texts before the clock starts, so that only encode is timed. Each call makes its
// own TextMaker, which gives the fixture and the e5-small tokenizer the same texts and keeps their
// figures comparable.
void tokenizer_speed(const embeddings::Tokenizer& tokenizer, const char* label) {
  TextMaker maker;
  for (bool russian : {true, false}) {
    std::vector<std::string> texts;
    size_t bytes = 0;
    // The limit counts UTF-8 bytes, not letters. A Cyrillic letter takes two bytes, so the Russian
    // round holds roughly half as many letters as the English one. The last text may carry the
    // total a little past the limit.
    while (bytes < 2'000'000) {
      // E5 models expect this prefix on the passages they embed, so it is part of the text
      // measured.
      std::string text = "passage: ";
      for (int i = 0; i < 4; ++i) text += maker.sentence(russian) + ' ';
      bytes += text.size();
      texts.push_back(std::move(text));
    }
    size_t tokens = 0;
    const auto start = Clock::now();
    for (const std::string& text : texts) tokens += tokenizer.encode(text).value().size();
    const double took = seconds_since(start);
    // Megabytes are decimal here: 2,000,000 bytes encoded in 0.5 s print as 4.0 MB/s.
    fmt::print("tokenizer ({}) {}: {:.0f} tokens/s, {:.1f} MB/s ({} texts, {} tokens)\n", label,
               russian ? "ru" : "en", tokens / took, bytes / 1e6 / took, texts.size(), tokens);
  }
}

// Fills the database inside one transaction, which spares a commit for each row. Job 7 gets the id
// job-0007 and its chunk 3 the id job-0007:3.
bool make_archive(const fs::path& db_path, int jobs, int chunks) {
  auto db = storage::open_db(db_path);
  if (!db) return false;
  // One maker serves the whole archive, so the texts run on from chunk to chunk instead of
  // starting over with the same sentences.
  TextMaker maker;
  (void)db->exec("BEGIN");
  for (int j = 0; j < jobs; ++j) {
    const std::string id = fmt::format("job-{:04}", j);
    (void)db->execute(
        "INSERT INTO jobs (id, source_path, size_bytes, status, created_at) VALUES (?1, ?2, 1, 'done', 1)",
        id, "/rec/" + id + ".wav");
    for (int c = 0; c < chunks; ++c) {
      // Whole sentences are added until the chunk has at least 1200 bytes. Even-numbered jobs are
      // Russian and odd ones English, so the pass meets both languages.
      std::string text;
      while (text.size() < 1200) text += maker.sentence(j % 2 == 0) + ' ';
      (void)db->execute(
          "INSERT INTO chunks (id, job_id, idx, start_ms, end_ms, speaker, text, text_stem)"
          " VALUES (?1, ?2, ?3, 0, 1, NULL, ?4, '')",
          fmt::format("{}:{}", id, c), id, int64_t{c}, text);
    }
  }
  (void)db->exec("COMMIT");
  return true;
}

// Runs one forced pass over the archive and reports windows per second.
void pass_speed(const fs::path& data_dir, const char* label, int jobs, int chunks) {
  const fs::path db_path = data_dir / storage::DB_FILE_NAME;
  // A database left here would already hold the same job ids, and its old vectors would be counted
  // as this pass's windows.
  fs::remove(db_path);
  if (!make_archive(db_path, jobs, chunks)) {
    fmt::print(stderr, "cannot make the archive\n");
    return;
  }
  // The warm-up call and the indexing pass share this engine, so the pass finds the model already
  // loaded. The context holds only a pointer to it.
  embeddings::EmbeddingEngine engine;
  embeddings::IndexerContext context{{data_dir, ort_library()}, nullptr, &engine};

  // The model is loaded by a first call, timed on its own.
  auto start = Clock::now();
  auto first =
      engine.embed(context.places, embeddings::E5_MODEL_ID, std::vector<std::string>{"warm up"}, true);
  if (!first) {
    fmt::print(stderr, "{}: {}\n", label, first.error());
    return;
  }
  fmt::print("{}: model and tokenizer loaded in {:.2f} s\n", label, seconds_since(start));

  // The clock starts again here, which keeps the loading time out of the windows per second.
  start = Clock::now();
  auto done = embeddings::index_embeddings(context, db_path, true);
  const double took = seconds_since(start);
  if (!done) {
    fmt::print(stderr, "{}: {}\n", label, done.error());
    return;
  }
  auto db = storage::open_db(db_path);
  auto stmt = db->prepare("SELECT COUNT(*) FROM chunk_vectors");
  // Counted after timing has ended, from the rows in chunk_vectors. The archive was new, so they
  // all come from this pass. A query that fails counts as 0 windows.
  const int64_t windows = stmt && stmt->step().value_or(false) ? stmt->get_int64(0) : 0;
  fmt::print("{}: pass over {} jobs, {} windows in {:.2f} s: {:.1f} windows/s\n", label, jobs, windows, took,
             windows / took);
}

// Puts the two files where the engine looks for them below a data folder. The names there are
// fixed, so tiny.onnx is copied as model.onnx.
void copy_model(const fs::path& model, const fs::path& tokenizer, const fs::path& data_dir) {
  const fs::path folder = data_dir / "embeddings" / "e5-small";
  fs::create_directories(folder);
  fs::copy_file(model, folder / "model.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(tokenizer, folder / "tokenizer.json", fs::copy_options::overwrite_existing);
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 40;
  const int chunks = argc > 2 ? std::atoi(argv[2]) : 20;
  // The process id keeps runs going on at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / fmt::format("zaltrin-bench-embed-{}", ::getpid());
  const fs::path fixtures = SOURCE_DIR / "tests" / "embeddings" / "fixtures";
  fs::create_directories(dir / "tiny");

  auto fixture_tokenizer = embeddings::Tokenizer::load(fixtures / "spm_tokenizer.json");
  if (!fixture_tokenizer) {
    fmt::print(stderr, "{}\n", fixture_tokenizer.error());
    return 1;
  }
  tokenizer_speed(*fixture_tokenizer, "fixture, 288 pieces");

  const fs::path tiny = dir / "tiny.onnx";
  // The quotes keep a path with spaces as one shell argument.
  const std::string make =
      fmt::format("/usr/bin/python3 '{}' '{}'", (fixtures / "make_tiny_model.py").string(), tiny.string());
  if (std::system(make.c_str()) != 0) {
    fmt::print(stderr, "cannot make the tiny encoder (python3-onnx)\n");
    return 1;
  }
  copy_model(tiny, fixtures / "spm_tokenizer.json", dir / "tiny");
  pass_speed(dir / "tiny", "tiny encoder", jobs, chunks);

  const char* real = std::getenv("ZALTRIN_E5_MODEL_DIR");
  // An unset variable and an empty one both skip the real model.
  if (real && *real) {
    const fs::path folder = real;
    // The tokenizer's load is timed alone here, since pass_speed reports model and tokenizer
    // together.
    const auto start = Clock::now();
    auto tokenizer = embeddings::Tokenizer::load(folder / "tokenizer.json");
    if (!tokenizer) {
      fmt::print(stderr, "{}\n", tokenizer.error());
    } else {
      fmt::print("e5-small tokenizer loaded in {:.2f} s\n", seconds_since(start));
      tokenizer_speed(*tokenizer, "e5-small");
      // The real model gets its own data folder, apart from the tiny encoder, because both are
      // stored under the same file names.
      copy_model(folder / "model.onnx", folder / "tokenizer.json", dir / "real");
      pass_speed(dir / "real", "e5-small", jobs, chunks);
    }
  } else {
    fmt::print(
        "e5-small: skipped (set ZALTRIN_E5_MODEL_DIR to a folder with model.onnx and tokenizer.json)\n");
  }
  std::error_code ec;
  // With an error code, a failed removal does not throw after the results are printed.
  fs::remove_all(dir, ec);
  return 0;
}
