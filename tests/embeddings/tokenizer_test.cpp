/*
 * Checks Tokenizer against JSON fixtures: ids must equal a stored reference, arbitrary bytes must
 * encode, and broken files must be refused with a telling text. Intact fixtures come in through
 * load_fixture(). Tests that need a damaged or altered one parse the fixture, change the JSON,
 * dump it and hand the text to Tokenizer::from_json. Both ways in, and encode(), return either a
 * value or an error text, so failures are checked by looking for a word in that text.
 */
#include "embeddings/tokenizer.h"

#include <gtest/gtest.h>

#include <random>

#include "support/embeddings.h"
#include "support/temp_dir.h"
#include "util/json_reader.h"

namespace zaltrin::embeddings {
namespace {

using test::embeddings_fixture;

// A load error is recorded with the tokenizer's own text through ADD_FAILURE, because the ASSERT_
// macros return nothing and so cannot be used in a function that returns a value.
Tokenizer load_fixture(const std::string& name) {
  auto tokenizer = Tokenizer::load(embeddings_fixture(name));
  if (!tokenizer) ADD_FAILURE() << tokenizer.error();
  return std::move(*tokenizer);
}

util::Json golden() {
  auto parsed = util::parse_json_strict(test::read_file(embeddings_fixture("golden_ids.json")));
  EXPECT_TRUE(parsed) << parsed.error();
  return *parsed;
}

// The reference tokenizer's ids for every fixture text (golden_ids.json says how they were made).
TEST(Tokenizer, GivesTheReferenceIdsOfEveryFixture) {
  // Copied by value: golden() returns a temporary, and a reference into it would dangle once this
  // statement ends.
  const util::Json files = golden()["files"];
  // Guards the loop below, which would pass without checking anything if the golden file listed no
  // fixtures.
  ASSERT_EQ(files.size(), 4u);
  for (const auto& [file, expected] : files.items()) {
    const Tokenizer tokenizer = load_fixture(file);
    for (const util::Json& sample : expected["cases"]) {
      const std::string text = sample["text"].get<std::string>();
      auto ids = tokenizer.encode(text);
      ASSERT_TRUE(ids) << ids.error();
      EXPECT_EQ(*ids, sample["ids"].get<std::vector<uint32_t>>()) << file << ": \"" << text << "\"";
    }
  }
}

TEST(Tokenizer, LooksUpTokensAddedTokensFirst) {
  const Tokenizer spm = load_fixture("spm_tokenizer.json");
  EXPECT_EQ(spm.token_to_id("<pad>"), 1u);
  EXPECT_EQ(spm.token_to_id("</s>"), 2u);
  EXPECT_EQ(spm.token_to_id("\u2581"), 4u);  // a piece of the vocabulary
  EXPECT_EQ(spm.token_to_id("no such piece"), std::nullopt);
  EXPECT_EQ(load_fixture("plain_tokenizer.json").token_to_id("<pad>"), std::nullopt);
}

// Texts of any script, length or encoding are encoded without a crash; broken UTF-8 counts as U+FFFD.
TEST(Tokenizer, EncodesAnyBytes) {
  const Tokenizer spm = load_fixture("spm_tokenizer.json");
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 63, so empty texts can come up too, and the lower bound of two ids
    // must hold even for them. The fixed seed gives the same texts on every run.
    std::string text(random() % 64, '\0');
    for (char& ch : text) ch = static_cast<char>(random() % 256);
    auto ids = spm.encode(text);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_GE(ids->size(), 2u);
  }
  // EF BF BD is the UTF-8 form of U+FFFD, so the single ill-formed byte must give the very same
  // ids.
  EXPECT_EQ(spm.encode("ab\xff").value(), spm.encode("ab\xEF\xBF\xBD").value());
  std::string long_text;
  for (int i = 0; i < 20000; ++i) long_text += "Длинный текст, long text 漢字 ";
  auto ids = spm.encode(long_text);
  ASSERT_TRUE(ids);
  // More than 100000 ids for 20000 repeats means over five per repeat, which a text cut off at
  // some maximum length would not reach.
  EXPECT_GT(ids->size(), 100000u);
}

// Gives the fixture as JSON text with one top-level key replaced, or added if it was absent.
// json_value is itself JSON, so a string needs its own quotes, as in "2.0". The rest of the
// fixture stays as it was, which ties a refusal to the changed key.
std::string with(const std::string& base_fixture, const std::string& key, const std::string& json_value) {
  auto parsed = util::parse_json_strict(test::read_file(embeddings_fixture(base_fixture)));
  (*parsed)[key] = util::Json::parse(json_value);
  return parsed->dump();
}

TEST(Tokenizer, RefusesBrokenFilesWithATextNamingTheFault) {
  struct Case {
    std::string json;
    std::string names;
  };
  // The first entries are whole documents, the later ones change one key of the plain fixture. The
  // second field is a part of the error text that must appear. For example, unk_id 5 points past a
  // vocabulary of one piece, and the error has to say "unk_id".
  const std::vector<Case> cases = {
      {"not json", "invalid tokenizer.json"},
      {"[]", "invalid type"},
      {R"({"model": {"type": "Unigram", "vocab": [["a", 0.0]]}} trailing)", "trailing"},
      {R"({"version": "1.0"})", "no model"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": []}})", "\"BPE\""},
      {R"({"model": {"type": "Unigram", "vocab": [["a", "high"]]}})", "expected f64"},
      {R"({"model": {"type": "Unigram", "vocab": [["a", 0.0]], "unk_id": 5}})", "unk_id"},
      {with("plain_tokenizer.json", "normalizer", R"({"type": "Lowercase"})"), "\"Lowercase\""},
      {with("plain_tokenizer.json", "normalizer",
            R"({"type": "Sequence", "normalizers": [{"type": "NFC"}]})"),
       "\"NFC\""},
      {with("plain_tokenizer.json", "normalizer", R"({"type": "Precompiled", "precompiled_charsmap": "!!"})"),
       "base64"},
      {with("plain_tokenizer.json", "normalizer",
            R"({"type": "Precompiled", "precompiled_charsmap": "AAEAAA=="})"),
       "charsmap"},
      {with("plain_tokenizer.json", "normalizer",
            R"({"type": "Replace", "pattern": {"Regex": "("}, "content": ""})"),
       "invalid pattern"},
      {with("plain_tokenizer.json", "pre_tokenizer", R"({"type": "ByteLevel"})"), "\"ByteLevel\""},
      {with(
           "plain_tokenizer.json", "pre_tokenizer",
           R"({"type": "Metaspace", "replacement": "_", "add_prefix_space": false, "prepend_scheme": "always"})"),
       "add_prefix_space"},
      {with("plain_tokenizer.json", "post_processor", R"({"type": "BertProcessing"})"), "\"BertProcessing\""},
      {with("plain_tokenizer.json", "post_processor",
            R"({"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<x>", "type_id": 0}}],
                "special_tokens": {}})"),
       "<x>"},
      {with("plain_tokenizer.json", "truncation", R"({"max_length": -1})"), "max_length"},
      {with("plain_tokenizer.json", "added_tokens", R"([{"id": 1, "content": 5}])"), "content"},
      {with("plain_tokenizer.json", "version", R"("2.0")"), "version"},
  };
  for (const Case& c : cases) {
    auto tokenizer = Tokenizer::from_json(c.json);
    ASSERT_FALSE(tokenizer) << c.json.substr(0, 200);
    EXPECT_NE(tokenizer.error().find(c.names), std::string::npos) << tokenizer.error();
  }
  auto missing = Tokenizer::load("/nonexistent/tokenizer.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot read"), std::string::npos);
}

// A damaged charsmap trie finds nothing rather than reading past its blob.
TEST(Tokenizer, DamagedCharsmapNeverReadsPastItsBlob) {
  auto parsed = util::parse_json_strict(test::read_file(embeddings_fixture("spm_tokenizer.json")));
  std::string& blob =
      (*parsed)["normalizer"]["normalizers"][0]["precompiled_charsmap"].get_ref<std::string&>();
  std::mt19937 random(3);
  for (int round = 0; round < 20; ++round) {
    // Each round starts from the intact blob, so damage does not add up over the rounds.
    std::string damaged = blob;
    for (int i = 0; i < 200; ++i) {
      // Letters of the base64 alphabet keep it decodable; the trie's units change.
      damaged[8 + random() % (damaged.size() / 2)] = "AZaz09+/"[random() % 8];
    }
    util::Json copy = *parsed;
    copy["normalizer"]["normalizers"][0]["precompiled_charsmap"] = damaged;
    auto tokenizer = Tokenizer::from_json(copy.dump());
    // Refusing the damaged map is a valid outcome. Only a tokenizer that was accepted has to
    // encode, and its ids are not compared, since a changed trie may well give others.
    if (!tokenizer) continue;
    EXPECT_TRUE(tokenizer->encode("Ｆｕｌｌ ﬁ é й 漢字 text № ½ ⅷ").has_value());
  }
}

// Without unk_id a character that no piece covers is an encoding error, not a crash.
TEST(Tokenizer, UnknownCharacterWithoutUnkIdIsAnError) {
  auto parsed = util::parse_json_strict(test::read_file(embeddings_fixture("plain_tokenizer.json")));
  (*parsed)["model"]["unk_id"] = nullptr;
  auto tokenizer = Tokenizer::from_json(parsed->dump());
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  // Shows that the tokenizer still works for covered characters, so the failure below comes from
  // "ы" alone.
  EXPECT_TRUE(tokenizer->encode("ab").has_value());
  auto failed = tokenizer->encode("ab ы");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("unk_id"), std::string::npos);
}

}  // namespace
}  // namespace zaltrin::embeddings
