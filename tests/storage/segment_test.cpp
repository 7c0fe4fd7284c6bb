#include <gtest/gtest.h>

#include "storage/transcripts/segment.h"
#include "storage/transcripts/transcript.h"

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

// A transcript kept in parts reads as the one array of their segments: a lone part as it is stored, an
// empty part (or one with white space around its brackets) adds nothing.
TEST(Segments, PartsJoinIntoOneArray) {
  const auto parts = [](std::vector<std::string> texts) {
    std::vector<TranscriptPart> list;
    for (auto& text : texts) list.push_back({static_cast<int64_t>(list.size()), std::move(text)});
    return list;
  };
  EXPECT_EQ(join_transcript_parts(parts({" [ {\"a\":1} ] "})), " [ {\"a\":1} ] ");
  EXPECT_EQ(join_transcript_parts(parts({" [ {\"a\":1} ]\n", "[]", "[{\"b\":2},{\"c\":3}]", "[ ]"})),
            "[{\"a\":1},{\"b\":2},{\"c\":3}]");
  EXPECT_EQ(join_transcript_parts(parts({"[]", "[]"})), "[]");

  std::vector<Segment> segments;
  for (int i = 0; i < 130; ++i) segments.push_back({i, i + 1, "t", std::nullopt});
  const auto split = split_into_parts(segments);
  ASSERT_EQ(split.size(), 3u);
  std::vector<std::string> texts(split.begin(), split.end());
  EXPECT_EQ(join_transcript_parts(parts(texts)), segments_to_text(segments));
  EXPECT_EQ(split_into_parts({}), std::vector<std::string>{"[]"});
}

}  // namespace
}  // namespace zaltrin::storage
