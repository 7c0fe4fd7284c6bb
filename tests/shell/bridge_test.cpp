#include "shell/bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace zaltrin::shell {
namespace {

TEST(BridgeMessage, ReadsInvokeAndDialogMessages) {
  auto invoke = parse_bridge_message(R"({"kind":"invoke","id":7,"cmd":"start_job","args":{"id":"a"}})");
  ASSERT_TRUE(invoke) << invoke.error().text;
  EXPECT_EQ(invoke->kind, BridgeMessage::Kind::Invoke);
  EXPECT_EQ(invoke->id, 7);
  EXPECT_EQ(invoke->name, "start_job");
  EXPECT_EQ(invoke->args.dump(), R"({"id":"a"})");

  auto no_args = parse_bridge_message(R"({"kind":"invoke","id":1,"cmd":"list_jobs"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args.dump(), "{}");

  // Arguments that are not an object reach the dispatcher as they are (it answers for them).
  auto odd_args = parse_bridge_message(R"({"kind":"invoke","id":1,"cmd":"x","args":[1]})");
  ASSERT_TRUE(odd_args);
  EXPECT_EQ(odd_args->args.dump(), "[1]");

  auto dialog = parse_bridge_message(
      R"({"kind":"dialog","id":3,"op":"confirm","message":"Удалить?","options":{"okLabel":"Да"}})");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->kind, BridgeMessage::Kind::Dialog);
  EXPECT_EQ(dialog->name, "confirm");
  EXPECT_EQ(dialog->message, "Удалить?");
  EXPECT_EQ(dialog->args.dump(), R"({"okLabel":"Да"})");
}

// Every refusal reads "invalid request: …" and keeps the id whenever one can be read, so the page's
// promise is answered instead of left pending.
TEST(BridgeMessage, RefusesMalformedMessagesWithTheIdWhenItCanBeRead) {
  const std::optional<int64_t> none;
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"", none},
      {"[]", none},
      {"not json", none},
      {R"({"kind":"invoke","cmd":"x"})", none},
      {R"({"kind":"invoke","id":"1","cmd":"x"})", none},
      {R"({"kind":"invoke","id":1.5,"cmd":"x"})", none},
      {R"({"kind":"invoke","id":1,"cmd":5})", 1},
      {R"({"kind":"invoke","id":2})", 2},
      {R"({"kind":"dialog","id":3,"op":"save"})", 3},
      {R"({"kind":"other","id":4})", 4},
      // What JSON.stringify makes of a lone surrogate: not readable JSON, but the id leads the message.
      {R"({"kind":"invoke","id":5,"cmd":"x","args":{"q":"\ud800"}})", 5},
      {R"({"kind":"invoke","id":12345678901234567890,"cmd":"x"})", none},
      {R"({"cmd":"x","args":{"a":"\ud800"},"kind":"invoke","id":7})", none},
      // Nesting far past the reader's bound, and a key given twice, are refused, not read.
      {R"({"kind":"invoke","id":8,"cmd":"x","args":)" + std::string(100000, '[') + std::string(100000, ']') +
           "}",
       8},
      {R"({"kind":"invoke","id":9,"cmd":"x","args":{"a":1,"a":2}})", 9},
  };
  for (const auto& [text, id] : cases) {
    auto refused = parse_bridge_message(text);
    ASSERT_FALSE(refused) << text.substr(0, 80);
    EXPECT_TRUE(refused.error().text.starts_with("invalid request: ")) << refused.error().text;
    EXPECT_EQ(refused.error().id, id) << text.substr(0, 80);
  }
}

TEST(BridgeScripts, AnswersAndEvents) {
  EXPECT_EQ(reply_script(4, util::Json{{"a", 1}}),
            R"(window.__zaltrin.__reply(4,true,JSON.parse("{\"a\":1}")))");
  EXPECT_EQ(reply_script(5, util::Json(nullptr)), R"(window.__zaltrin.__reply(5,true,JSON.parse("null")))");
  EXPECT_EQ(reply_script(6, std::unexpected(std::string("Command \"x\" not found"))),
            R"(window.__zaltrin.__reply(6,false,"Command \"x\" not found"))");
  // A small value and an error go as their script; a large value as its JSON text alone, written once.
  auto small = bridge_reply(7, util::Json{{"a", 1}});
  EXPECT_EQ(small.script, reply_script(7, util::Json{{"a", 1}}));
  EXPECT_FALSE(small.answer);
  auto refusal = bridge_reply(8, std::unexpected(std::string("busy")));
  EXPECT_EQ(refusal.script, R"(window.__zaltrin.__reply(8,false,"busy"))");
  EXPECT_FALSE(refusal.answer);
  util::Json jobs = util::Json::array();
  while (jobs.dump().size() < LARGE_ANSWER_BYTES) jobs.push_back({{"sourcePath", "/записи/\"a\".wav"}});
  util::Json queue = {{"jobs", jobs}, {"state", "idle"}};
  auto large = bridge_reply(9, queue);
  EXPECT_EQ(large.id, 9);
  EXPECT_EQ(large.answer, std::optional<std::string>(queue.dump()));
  // Text that is not valid UTF-8 (a damaged transcript) is replaced in a large answer too.
  jobs.push_back(std::string("a\xff"));
  EXPECT_NE(bridge_reply(10, jobs).answer->find("a\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(event_script("job:updated", util::Json{{"id", "j"}}),
            R"(window.__zaltrin.__emit("job:updated",{"id":"j"}))");
  // Text that is not valid UTF-8 (a damaged transcript) is replaced, never thrown on.
  EXPECT_EQ(event_script("e", util::Json(std::string("a\xff") + "b")),
            "window.__zaltrin.__emit(\"e\",\"a\xEF\xBF\xBD"
            "b\")");
}

// A large answer's pieces join to its text, none longer than asked, each cut between two characters (a
// string value must be valid UTF-8), and only the last one has the page read the whole.
TEST(BridgeScripts, ALargeAnswerGoesInPiecesCutBetweenCharacters) {
  std::string mixed;
  for (int i = 0; i < 300; ++i) mixed += "{\"a\":\"запись 🎙 x\"}";
  const struct {
    std::string text;
    size_t piece_bytes;
    size_t pieces;
  } cases[] = {
      {"[1,2,3]", 1024, 1},               // shorter than a piece
      {std::string(2048, 'a'), 1024, 2},  // exactly two pieces
      {std::string(2049, 'a'), 1024, 3},  // one byte over
      {mixed, 1000, 0},                   // Cyrillic and emoji across every cut
      {mixed, 4, 0},                      // four bytes at most: an emoji alone, letters in twos
      {"🎙🎙", 1, 2},                 // a size below a character still moves on
  };
  for (const auto& c : cases) {
    auto pieces = answer_pieces(7, c.text, c.piece_bytes);
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const auto& piece = pieces[i];
      EXPECT_LE(piece.text.size(), std::max<size_t>(c.piece_bytes, 4));
      EXPECT_FALSE(piece.text.empty());
      EXPECT_TRUE(g_utf8_validate(piece.text.data(), static_cast<gssize>(piece.text.size()), nullptr));
      bool last = i + 1 == pieces.size();
      EXPECT_EQ(piece.script,
                std::string("window.__zaltrin.__answer(7,answer,") + (last ? "true)" : "false)"));
      joined += piece.text;
    }
    EXPECT_EQ(joined, c.text);
    if (c.pieces != 0) {
      EXPECT_EQ(pieces.size(), c.pieces) << c.text.substr(0, 20);
    }
  }
}

TEST(BridgeScripts, TheDocumentStartScriptCarriesTheAssetPrefix) {
  auto script = bridge_script("http://127.0.0.1:5/s/");
  EXPECT_NE(script.find(R"(var ASSET_PREFIX = "http://127.0.0.1:5/s/";)"), std::string::npos);
  EXPECT_EQ(script.find("@ASSET_PREFIX@"), std::string::npos);
  EXPECT_NE(bridge_script("").find(R"(var ASSET_PREFIX = "asset://localhost/";)"), std::string::npos);
}

TEST(FileDropPaths, TakesLocalFilesOfAUriList) {
  auto paths = paths_from_uri_list(
      "# comment\r\nfile:///home/u/%D0%B7%D0%B0%D0%BF%D0%B8%D1%81%D1%8C%201.mp3\r\n"
      "https://example.org/a.mp3\r\nfile:///tmp/b%23c%25.wav\r\n\r\nfile://otherhost/x.wav\r\n");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/запись 1.mp3", "/tmp/b#c%.wav"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace zaltrin::shell
