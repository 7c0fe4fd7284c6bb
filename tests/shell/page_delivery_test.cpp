#include "shell/page_delivery.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zaltrin::shell {
namespace {

// A page that records what reaches it; the pieces it holds are taken when the test says so.
struct Page {
  std::vector<std::string> got;
  std::vector<std::function<void()>> holding;
  PageDelivery delivery{[this](const std::string& script) { got.push_back(script); },
                        [this](const AnswerPiece& piece, std::function<void()> taken) {
                          got.push_back(std::string(piece.text));
                          holding.push_back(std::move(taken));
                        }};

  void take_piece() {
    auto taken = std::move(holding.front());
    holding.erase(holding.begin());
    taken();
  }
};

TEST(PageDelivery, PiecesGoOneAtATimeAndWhatFollowsWaitsForThem) {
  Page page;
  page.delivery.script("before");
  page.delivery.answer(7, "abcdefgh", 4);
  page.delivery.script("event after");
  EXPECT_EQ(page.got, (std::vector<std::string>{"before", "abcd"}));

  page.take_piece();
  EXPECT_EQ(page.got, (std::vector<std::string>{"before", "abcd", "efgh"}));
  page.delivery.answer(8, "ijkl", 4);
  page.take_piece();
  // The event went in its place, then the next answer.
  EXPECT_EQ(page.got, (std::vector<std::string>{"before", "abcd", "efgh", "event after", "ijkl"}));
  page.take_piece();
  page.delivery.script("later");
  EXPECT_EQ(page.got.back(), "later");
}

TEST(PageDelivery, ANewPageDropsWhatWaitedForTheOldOne) {
  Page page;
  page.delivery.answer(1, "abcdefgh", 4);
  page.delivery.script("for the old page");
  page.delivery.page_loading();
  page.delivery.script("for the new page");
  EXPECT_EQ(page.got, (std::vector<std::string>{"abcd", "for the new page"}));

  // The old page's piece, taken late, sends nothing more, nor holds up the new page.
  page.delivery.answer(2, "wxyz", 4);
  page.take_piece();
  EXPECT_EQ(page.got.back(), "wxyz");
  page.take_piece();
  page.delivery.script("next");
  EXPECT_EQ(page.got.back(), "next");
}

}  // namespace
}  // namespace zaltrin::shell
