/*
 * Tests parsing and precedence of version numbers: neighbours in an ascending list are compared
 * both ways, build metadata is shown to be ignored, and malformed texts must be refused with an
 * exact message.
 */
#include "updates/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zaltrin::updates {
namespace {

// A text that does not parse fails the test but yields a default version, so the comparison still
// runs.
SemVer version(const std::string& text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVer, PrecedenceFollowsTheOrderOfTheStandard) {
  // Numeric parts compare as numbers, so beta.2 comes before beta.11 and 1.4.7 before 1.4.10. The
  // last major number is 2^64, one more than a 64-bit integer holds.
  const std::vector<std::string> ascending = {"1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0",
                                              "1.4.7",
                                              "1.4.10",
                                              "1.10.0",
                                              "2.0.0",
                                              "18446744073709551616.0.0"};
  // Thirteen entries give twelve pairs; an entry must be inserted at its place in the order.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_EQ(compare_precedence(version(ascending[i]), version(ascending[i + 1])),
              std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_precedence(version(ascending[i + 1]), version(ascending[i])),
              std::strong_ordering::greater);
  }
}

TEST(SemVer, BuildMetadataPlaysNoPart) {
  EXPECT_EQ(compare_precedence(version("1.4.7+linux.5"), version("1.4.7")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(version("1.4.8-rc.1+b"), version("1.4.8-rc.1+a")),
            std::strong_ordering::equal);
}

TEST(SemVer, RefusesWhatIsNotStrictSemVer) {
  for (const char* text : {"", "1", "1.4", "v1.4.7", "1.4.7.0", "01.4.7", "1.04.7", "1.4.7-", "1.4.7-01",
                           "1.4.7-a..b", "1.4.7+", "1.4.7+a_b", "1.4.7-é", " 1.4.7", "1.-4.7"}) {
    auto parsed = parse_semver(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    // The message repeats the input unchanged; for the empty text it ends after the space.
    EXPECT_EQ(parsed.error(), std::string("invalid version ") + text);
  }
  // "0a" may start with a zero because it is not purely numeric, unlike the refused "01"; build
  // metadata such as "001" may have leading zeros.
  EXPECT_TRUE(parse_semver("0.0.0-0a.x-y+001").has_value());
}

}  // namespace
}  // namespace zaltrin::updates
