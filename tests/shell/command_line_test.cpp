#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace zaltrin::shell {
namespace {

// A launch's files are what the import gets: a switch taken for a file, or a relative path resolved
// against the running instance's folder instead of the launch's, would add the wrong recording.
TEST(CommandLineFiles, TakesEveryFileOfALaunchAsAnAbsolutePath) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {{"zaltrin"}, {}},
      {{"zaltrin", "--minimized", "--automation", "-v"}, {}},
      {{"/usr/bin/zaltrin", "/rec/a.wav", "--minimized", "b.mp3"}, {"/rec/a.wav", "/home/u/b.mp3"}},
      {{"zaltrin", "./in/../запись 1.wav", "../x.ogg", "/rec//c.flac"},
       {"/home/u/запись 1.wav", "/home/x.ogg", "/rec/c.flac"}},
      // After "--" nothing is a switch.
      {{"zaltrin", "--", "--minimized", "-a.wav"}, {"/home/u/--minimized", "/home/u/-a.wav"}},
      // A desktop may hand over URIs: a local one is its path, another host's is no file here.
      {{"zaltrin", "file:///rec/a%20b.wav", "file://localhost/rec/c.wav", "file://nas/rec/d.wav"},
       {"/rec/a b.wav", "/rec/c.wav"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_line_files(c.args, "/home/u"), c.files) << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace zaltrin::shell
