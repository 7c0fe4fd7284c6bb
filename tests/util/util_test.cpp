/*
 * Checks small helpers: system error texts, millisecond time, version 7 UUIDs and a lock that
 * remembers a failed holder. The UUID tests go from the fixed bit layout through recognising the
 * text to the order of ids made in a row.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <stdexcept>
#include <thread>

#include "util/guarded.h"
#include "util/os_error.h"
#include "util/time.h"
#include "util/uuid.h"

namespace zaltrin::util {
namespace {

TEST(OsError, SystemMessageThenCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

// A clock set before 1970 gives 0, never a negative count.
TEST(Time, MillisecondsSinceTheEpochAreNeverNegative) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(unix_ms(epoch + milliseconds(1234)), 1234);
  EXPECT_EQ(unix_ms(epoch), 0);
  EXPECT_EQ(unix_ms(epoch - milliseconds(1)), 0);
  EXPECT_EQ(unix_ms(epoch - hours(24 * 365 * 30)), 0);
  EXPECT_GT(now_ms(), 0);
}

TEST(Uuid, VersionSevenLayout) {
  // The 48-bit time fills the first twelve digits, then come the version digit 7 and the 12 bits
  // cde. The variant bits 10 precede the last 62 bits, all ones here, which gives bfff.
  EXPECT_EQ(format_uuid_v7(0x0123456789ab, 0xcde, 0x3fffffffffffffffULL),
            "01234567-89ab-7cde-bfff-ffffffffffff");
  const std::string id = uuid_v7();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '7');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

TEST(Uuid, OnlyTheWrittenFormOfAVersionSevenIdIsRecognised) {
  EXPECT_TRUE(is_uuid_v7_text(uuid_v7()));
  EXPECT_TRUE(is_uuid_v7_text("01234567-89ab-7cde-bfff-ffffffffffff"));
  // The wrong forms include another version, another variant, upper case, and misplaced hyphens or
  // a brace at the right length of 36.
  for (const char* other :
       {"", "notauuid", "01234567-89ab-4cde-bfff-ffffffffffff", "01234567-89ab-7cde-cfff-ffffffffffff",
        "01234567-89AB-7CDE-BFFF-FFFFFFFFFFFF", "0123456789ab-7cde-bfff-ffffffffffff-",
        "01234567-89ab-7cde-bfff-fffffffffffff", "{1234567-89ab-7cde-bfff-ffffffffffff"}) {
    EXPECT_FALSE(is_uuid_v7_text(other)) << other;
  }
}

TEST(Uuid, IdsOfOneProcessSortInCreationOrder) {
  std::string previous;
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) {
    std::string id = uuid_v7();
    // The comparison is strict, so ids made within the same millisecond must still increase. The
    // empty first value sorts before any id.
    EXPECT_LT(previous, id);
    seen.insert(id);
    previous = id;
  }
  EXPECT_EQ(seen.size(), 5000u);
}

TEST(Guarded, HolderThatThrowsPoisonsTheLock) {
  Guarded<int> value(1);
  std::thread failing([&] {
    try {
      // Declared inside the try block, so the lock is released while the exception unwinds.
      auto lock = value.lock();
      **lock = 2;
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();

  auto again = value.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_STREQ(POISONED_LOCK, "poisoned lock: another task failed inside");
  EXPECT_EQ(poisoned_lock_error(), POISONED_LOCK);
  // The data stays as the failing holder left it, for the places that carry on regardless.
  EXPECT_EQ(*value.lock_ignoring_poison(), 2);
}

TEST(Guarded, OrdinaryUseDoesNotPoison) {
  Guarded<int> value(1);
  { **value.lock() += 1; }
  // The temporary lock above ended with its statement, so this call does not wait for it.
  auto lock = value.lock();
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(**lock, 2);
}

}  // namespace
}  // namespace zaltrin::util
