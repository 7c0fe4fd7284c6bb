#include <gtest/gtest.h>

#include "util/paths.h"

namespace zaltrin::util {
namespace {

TEST(PathIsInside, ComparesNormalisedComponentsCaseSensitively) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"/s/a.wav", "/s", true},  {"/s/a/b.wav", "/s/", true},  {"/s", "/s", false},
      {"/s/", "/s", false},      {"/s/../a.wav", "/s", false}, {"/s/x/../a.wav", "/s", true},
      {"/S/a.wav", "/s", false}, {"/sx/a.wav", "/s", false},   {"/s/a.wav", "", false},
      {"", "/s", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_is_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace zaltrin::util

namespace zaltrin::util {
namespace {

// Each path has a text of its own: the path itself when it is UTF-8, a file URI of its bytes when not
// (two CP1251 names that read alike as text get two texts), and only such a URI is read back as bytes.
TEST(PathText, OneTextForEachPathAndBackAgain) {
  const std::string ivan = "/card/\xc8\xe2\xe0\xed.wav";  // "Иван.wav" in CP1251
  const std::string petr = "/card/\xcf\xe5\xf2\xf0.wav";  // "Петр.wav"
  EXPECT_EQ(path_text("/запись 1%41.wav"), "/запись 1%41.wav");
  EXPECT_EQ(path_text(ivan), "file:///card/%C8%E2%E0%ED.wav");
  EXPECT_NE(path_text(ivan), path_text(petr));
  for (const std::string& path : {ivan, petr, std::string("/caf\xe9 #1?.wav"), std::string("/запись.wav")})
    EXPECT_EQ(path_of_text(path_text(path)), path) << path;
  const std::pair<const char*, const char*> own_paths[] = {
      {"/caf\uFFFD.wav", "a text that reads like a name that is not UTF-8"},
      {"file:///caf%C3%A9.wav", "a URI of UTF-8"},
      {"file:///caf%E.wav", "a broken escape"},
      {"file:///a%00b.wav", "a NUL"},
      {"file://host/caf%E9.wav", "a URI of another host"},
      {"relative/caf%E9.wav", "not a URI"},
  };
  for (const auto& [text, what] : own_paths) EXPECT_EQ(path_of_text(text), text) << what;
}

}  // namespace
}  // namespace zaltrin::util
