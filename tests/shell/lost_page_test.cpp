/*
 * Checks how long a lost page waits before it loads again, and the notice's texts by language.
 * Time is simulated: waits_for moves its own clock and passes it to lost and loading, so minutes
 * of losses run without sleeping.
 */
#include "shell/lost_page.h"

#include <gtest/gtest.h>

#include <vector>

namespace zaltrin::shell {
namespace {

using std::chrono::seconds;
using Clock = LostPageLoads::Clock;

// Each loss comes `after` the page loaded again, and the page loads again when its wait has passed: the
// waits the rule gives.
std::vector<long> waits_for(const std::vector<seconds>& losses_after_load) {
  LostPageLoads loads;
  Clock::time_point now{};
  std::vector<long> waits;
  for (seconds after : losses_after_load) {
    now += after;
    const seconds wait = loads.lost(now);
    waits.push_back(static_cast<long>(wait.count()));
    // The wait passes before loading is called, so the next loss is timed from the new load, not
    // from the previous loss.
    now += wait;
    loads.loading(now);
  }
  return waits;
}

TEST(LostPageLoads, AFirstLossLoadsAtOnceAndLaterOnesWithinAMinuteWaitTwiceAsLongEachTime) {
  EXPECT_EQ(waits_for({seconds{600}, seconds{2}, seconds{2}, seconds{2}}), (std::vector<long>{0, 5, 10, 20}));
}

TEST(LostPageLoads, TheWaitStopsGrowingAtItsLongest) {
  // Doubling from 5 without a ceiling would make the ninth and tenth waits 640 and 1280 seconds;
  // two equal waits at the end show that growth stopped.
  const std::vector<long> waits = waits_for(std::vector<seconds>(10, seconds{1}));
  EXPECT_EQ(waits.back(), LostPageLoads::LONGEST_WAIT.count());
  EXPECT_EQ(waits[waits.size() - 2], LostPageLoads::LONGEST_WAIT.count());
}

TEST(LostPageLoads, APageThatLivedAMinuteLoadsAtOnceAndItsWaitStartsOver) {
  // Pins the boundary: 59 seconds after a load still doubles the wait to 10, while exactly 60
  // gives 0, and the next quick loss starts at 5 again.
  EXPECT_EQ(waits_for({seconds{1}, seconds{1}, seconds{59}, seconds{60}, seconds{1}}),
            (std::vector<long>{0, 5, 10, 0, 5}));
}

TEST(LostPageNotice, SpeaksThePageLanguageAndRussianForAnyOther) {
  EXPECT_EQ(lost_page_texts("en").load_now, "Load now");
  EXPECT_EQ(lost_page_texts("ru").load_now, "Загрузить сейчас");
  EXPECT_EQ(lost_page_texts("en").loading, "It is loading again…");
  EXPECT_EQ(lost_page_texts("ru").loading, "Она загружается снова…");
  EXPECT_EQ(lost_page_texts("").gone, LOST_PAGE_TEXTS_RU.gone);
  EXPECT_EQ(lost_page_texts("de").gone, LOST_PAGE_TEXTS_RU.gone);
}

}  // namespace
}  // namespace zaltrin::shell
