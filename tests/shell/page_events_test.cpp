#include "shell/page_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zaltrin::shell {
namespace {

struct Page {
  std::vector<std::string> got;
  PageEvents events{[this](const std::string& script) { got.push_back(script); }, 3};
};

// An event sent while the window starts, before any page exists, reaches the first page that listens.
TEST(PageEvents, EventsWaitForThePageToListenAndKeepTheirOrder) {
  Page page;
  page.events.send("a");
  page.events.page_loading();
  page.events.send("b");
  EXPECT_TRUE(page.got.empty());

  EXPECT_EQ(page.events.page_listening(), 0u);
  EXPECT_EQ(page.got, (std::vector<std::string>{"a", "b"}));
  page.events.send("c");
  EXPECT_EQ(page.got, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PageEvents, AReloadedPageGetsWhatWasSentWhileItLoaded) {
  Page page;
  page.events.page_listening();
  page.events.page_loading();
  page.events.send("during the reload");
  EXPECT_TRUE(page.got.empty());
  page.events.page_listening();
  page.events.page_listening();  // a second announcement sends nothing twice
  EXPECT_EQ(page.got, (std::vector<std::string>{"during the reload"}));
}

TEST(PageEvents, APageThatNeverListensKeepsOnlyTheNewestEvents) {
  Page page;
  for (const char* script : {"1", "2", "3", "4", "5"}) page.events.send(script);
  EXPECT_EQ(page.events.page_listening(), 2u);
  EXPECT_EQ(page.got, (std::vector<std::string>{"3", "4", "5"}));
  page.events.page_loading();
  page.events.send("6");
  EXPECT_EQ(page.events.page_listening(), 0u);  // the count starts again
}

}  // namespace
}  // namespace zaltrin::shell
