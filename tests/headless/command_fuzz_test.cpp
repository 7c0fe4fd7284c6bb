// Malformed calls to every command, as a new user's scripts would make them: wrong types, missing and
// extra keys, empty, huge and NUL-bearing strings, "..", deep nesting, numbers at and past the 64-bit
// limits, and lines that are not requests at all. Every answer is `ok` or an error text, the driver never
// dies or hangs, and it still answers afterwards. The arguments come from a fixed seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "commands/dispatcher.h"
#include "support/headless_session.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

// Commands that open things on the desktop, reach the network or start the queue.
const std::set<std::string_view> LEFT_OUT = {
    "open_file",
    "open_folder",
    "open_notices",
    "open_output_dir",
    "open_storage_dir",
    "open_url",
    "check_update",
    "install_update",
    "download_embeddings",
    "download_gigaam",
    "download_llm",
    "download_model",
    "start_job",
    "download_transcribe_model",
    "start_jobs",
    "start_queue",
    "download_diarization_models",
};

// Argument names the commands use, so that random objects also come close to valid ones.
const std::vector<std::string> KEYS = {
    "id",       "ids",      "path",    "paths",     "name",       "value",    "key",     "query",
    "text",     "format",   "jobId",   "speaker",   "from",       "to",       "lang",    "model",
    "preset",   "presetId", "folder",  "position",  "note",       "limit",    "offset",  "mode",
    "settings", "count",    "filter",  "url",       "engine",     "language", "formats", "instruction",
    "edits",    "find",     "replace", "matchCase", "wholeWords", "index",
};

class ArgumentMaker {
 public:
  explicit ArgumentMaker(uint32_t seed) : random_(seed) {}

  util::Json arguments() {
    switch (pick(6)) {
      case 0:
        return value(2);  // not an object at all
      case 1:
        return util::Json::object();
      default: {
        util::Json args = util::Json::object();
        const int keys = static_cast<int>(pick(5));
        for (int i = 0; i < keys; ++i) args[KEYS[pick(KEYS.size())]] = value(3);
        if (pick(4) == 0) args["unexpected_" + std::to_string(pick(100))] = value(1);
        return args;
      }
    }
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  util::Json value(int depth) {
    switch (pick(depth > 0 ? 9 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        return number();
      case 3:
      case 4:
      case 5:
        return text();
      case 6:
        return deep();
      case 7: {
        util::Json list = util::Json::array();
        for (size_t i = 0, n = pick(4); i < n; ++i) list.push_back(value(depth - 1));
        return list;
      }
      default: {
        util::Json object = util::Json::object();
        for (size_t i = 0, n = pick(4); i < n; ++i) object[KEYS[pick(KEYS.size())]] = value(depth - 1);
        return object;
      }
    }
  }

  util::Json number() {
    switch (pick(8)) {
      case 0:
        return std::numeric_limits<int64_t>::max();
      case 1:
        return std::numeric_limits<int64_t>::min();
      case 2:
        return std::numeric_limits<uint64_t>::max();
      case 3:
        return -1;
      case 4:
        return 0;
      case 5:
        return 1e308;
      case 6:
        return -0.5;
      default:
        return static_cast<int64_t>(pick(1000));
    }
  }

  util::Json text() {
    static const std::vector<std::string> TEXTS = {
        "",
        "a",
        "..",
        "../..",
        "../../..",
        "x/../../y",
        std::string("nul\0inside", 10),
        "пробел и юникод ✓",
        "%s%n%x",
        "'; DROP TABLE jobs; --",
        "*",
        "C:\\Windows\\system32",
        "job-0",
        "whisper",
        "turbo",
        "txt",
        "json",
    };
    if (pick(100) == 0) return std::string(100000 + pick(1000), 'z');
    return TEXTS[pick(TEXTS.size())];
  }

  util::Json deep() {
    util::Json nested = util::Json::array();
    // Each level takes the one below by move: copying it would make the nesting cost quadratic time,
    // most of this test's time under the sanitizers.
    for (int i = 0; i < 300; ++i) nested = util::Json::array({std::move(nested)});
    return nested;
  }

  std::mt19937 random_;
};

bool is_answer(const util::Json& reply) {
  if (reply.contains("ok")) return true;
  return reply.contains("err") && reply["err"].is_string() && reply["err"] != "no answer";
}

TEST(CommandFuzz, EveryCommandAnswersMalformedArgumentsAndTheDriverLives) {
  TempDir temp;
  // A few folders deep, so that ".." and "../.." stay inside the test's own folder.
  const auto home = temp.path() / "a" / "b" / "c" / "home";
  std::filesystem::create_directories(home);
  HeadlessSession session(home);
  ASSERT_TRUE(session.ready());

  ArgumentMaker maker(20261214);
  constexpr int CALLS_PER_COMMAND = 200;
  for (const auto name : commands::command_names()) {
    if (LEFT_OUT.contains(name)) continue;
    std::vector<std::pair<int, std::string>> sent;
    for (int i = 0; i < CALLS_PER_COMMAND; ++i) {
      auto args = maker.arguments();
      sent.emplace_back(session.send(std::string(name), args),
                        args.dump(-1, ' ', false, util::Json::error_handler_t::replace));
    }
    for (const auto& [id, args] : sent) {
      auto reply = session.answer(id);
      ASSERT_TRUE(reply.has_value()) << name << " did not answer " << args.substr(0, 300);
      ASSERT_TRUE(is_answer(*reply))
          << name << ": " << reply->dump(-1, ' ', false, util::Json::error_handler_t::replace).substr(0, 300);
    }
  }

  for (const std::string& line :
       std::vector<std::string>{"", "{", "null", "[]", "42", "\"text\"", "{\"id\":1}",
                                "{\"cmd\":\"list_jobs\"}", "{\"id\":\"x\",\"cmd\":\"list_jobs\"}", "\xff\xfe",
                                std::string(300000, '['), std::string("{\"id\":1,\0}", 9)}) {
    session.send_raw(line);
  }
  EXPECT_TRUE(session.call("brand_info").contains("ok"));
  EXPECT_TRUE(session.call("list_jobs").contains("ok"));
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
