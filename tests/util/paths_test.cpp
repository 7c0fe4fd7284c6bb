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
