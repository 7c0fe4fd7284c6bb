#include <gtest/gtest.h>
#include <stdlib.h>

#include "shell/shell.h"

namespace zaltrin::shell {
namespace {

TEST(Automation, OnlyTheExplicitFlagTurnsItOn) {
  // WebKitWebDriver sets this for the program it starts; a program that merely inherits it stays normal.
  ASSERT_EQ(setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222", 1), 0);
  char name[] = "zaltrin";
  char flag[] = "--automation";
  char minimized[] = "--minimized";
  char* plain[] = {name, minimized};
  char* asked[] = {name, minimized, flag};
  EXPECT_FALSE(automation_requested(2, plain));
  EXPECT_TRUE(automation_requested(3, asked));
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  EXPECT_FALSE(automation_requested(1, plain));
}

}  // namespace
}  // namespace zaltrin::shell
