#include <gtest/gtest.h>

#include "storage/segment.h"

namespace zaltrin::storage {
namespace {

TEST(Segments, WrittenCompactlyWithRawUtf8AndNullSpeaker) {
  EXPECT_EQ(segments_to_text({}), "[]");
  EXPECT_EQ(segments_to_text({{0, 5, "\"Привет\"\n", std::nullopt}}),
            R"([{"startMs":0,"endMs":5,"text":"\"Привет\"\n","speaker":null}])");
  EXPECT_EQ(segments_to_text({{-3, -7, "a\\b", "speaker_00"}, {1, 2, "", std::nullopt}}),
            R"([{"startMs":-3,"endMs":-7,"text":"a\\b","speaker":"speaker_00"},)"
            R"({"startMs":1,"endMs":2,"text":"","speaker":null}])");
}

}  // namespace
}  // namespace zaltrin::storage
