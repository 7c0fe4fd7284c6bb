/*
 * Checks the list of watched folders in both directions: parse_watch_folders reads stored text,
 * watch_folders_from_json reads an already parsed value, and watch_folders_to_json writes the
 * list. Both readers take an element as an object or as a positional array, and refuse the whole
 * list if one element is wrong. The writer gives objects with four keys, which the text reader
 * must turn back into equal folders.
 */
#include <gtest/gtest.h>

#include "storage/settings/watch_folder.h"

namespace zaltrin::storage {
namespace {

using Folders = std::vector<WatchFolder>;

TEST(WatchFolders, StoredTextIsReadStrictly) {
  struct Case {
    const char* text;
    std::optional<Folders> expected;  // none: the text is refused
  };
  // An array element holds path, recursive, copyToWork and deleteSource in that order, and the
  // last two may be left out: ["b",false,true] sets copyToWork and leaves deleteSource false. One
  // item or five are refused. Left out means false, but an explicit null is refused, and so is a
  // path given twice.
  const Case cases[] = {
      {"[]", Folders{}},
      {" \t\r\n[ ]\n", Folders{}},
      {R"([{"path":"C:\\Записи","recursive":true}])", Folders{{"C:\\Записи", true, false, false}}},
      {R"([{"recursive":false,"deleteSource":true,"path":"a","copyToWork":true}])",
       Folders{{"a", false, true, true}}},
      {R"([{"path":"a","recursive":true,"label":{"x":[1]}}])", Folders{{"a", true, false, false}}},
      {R"([["a",true],["b",false,true],["c",true,true,true]])",
       Folders{{"a", true, false, false}, {"b", false, true, false}, {"c", true, true, true}}},
      // one bad element fails the whole list
      {R"([{"path":"a","recursive":true},{"path":"b"}])", std::nullopt},
      {R"([{"recursive":true}])", std::nullopt},
      {R"([{"path":"a","recursive":true,"path":"b"}])", std::nullopt},
      {R"([{"path":"a","recursive":true,"copyToWork":null}])", std::nullopt},
      {R"([{"path":"a","recursive":"yes"}])", std::nullopt},
      {R"([{"path":1,"recursive":true}])", std::nullopt},
      {R"([["a"]])", std::nullopt},
      {R"([["a",true,false,false,true]])", std::nullopt},
      {R"([["a",true,null]])", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"([] x)", std::nullopt},
      {R"({"path":"a","recursive":true})", std::nullopt},
      {"", std::nullopt},
      {"[", std::nullopt},
  };
  for (const auto& c : cases) {
    auto folders = parse_watch_folders(c.text);
    // Stops the test on a mismatch, so the list below is dereferenced only when there is one.
    ASSERT_EQ(folders.has_value(), c.expected.has_value()) << c.text;
    if (c.expected) {
      EXPECT_EQ(*folders, *c.expected) << c.text;
    }
  }
}

TEST(WatchFolders, ParsedValueFollowsTheSameRules) {
  using util::Json;
  EXPECT_EQ(
      *watch_folders_from_json(Json::parse(R"([{"path":"a","recursive":true,"x":1},["b",false,true]])")),
      (Folders{{"a", true, false, false}, {"b", false, true, false}}));
  // Besides bad elements, a top-level value that is not an array is refused: an empty object or
  // null does not count as an empty list.
  for (const char* bad : {R"([{"path":"a"}])", R"([{"path":"a","recursive":true,"deleteSource":null}])",
                          R"([["a"]])", R"([["a",true,true,true,true]])", R"({})", R"(null)", R"([1])"}) {
    EXPECT_FALSE(watch_folders_from_json(Json::parse(bad)).has_value()) << bad;
  }
}

TEST(WatchFolders, WrittenCompactlyWithAllFourKeysAndReadBack) {
  const Folders folders{{"C:\\Users\\Мария\\Записи", true, false, false}, {"/x \"q\"", false, true, true}};
  const std::string text = watch_folders_to_json(folders).dump();
  EXPECT_EQ(
      text,
      R"([{"path":"C:\\Users\\Мария\\Записи","recursive":true,"copyToWork":false,"deleteSource":false},)"
      R"({"path":"/x \"q\"","recursive":false,"copyToWork":true,"deleteSource":true}])");
  EXPECT_EQ(*parse_watch_folders(text), folders);
  EXPECT_EQ(watch_folders_to_json({}).dump(), "[]");
}

// A key the reader does not know is skipped without typing its value: a number no type holds does not
// empty the stored list, and the element is written back with its four fields only.
TEST(WatchFolders, UnknownKeysAreSkippedWhateverTheirNumbers) {
  // 1e400 is beyond the largest double, about 1.8e308. It stands between known keys, so the reader
  // must also pick up recursive and copyToWork after skipping it.
  const auto folders = parse_watch_folders(
      R"([{"path":"a","size":1e400,"recursive":true,"copyToWork":true,"deleteSource":false,"n":-1e999999}])");
  ASSERT_TRUE(folders.has_value()) << folders.error();
  EXPECT_EQ(*folders, (Folders{{"a", true, true, false}}));
  EXPECT_EQ(watch_folders_to_json(*folders).dump(),
            R"([{"path":"a","recursive":true,"copyToWork":true,"deleteSource":false}])");
}

}  // namespace
}  // namespace zaltrin::storage
