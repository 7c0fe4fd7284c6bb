/*
 * Checks how speaker turns and a transcript are brought together: segments take the speaker of the
 * turn they overlap most, timed words are grouped into segments, speakers with little speech are
 * folded into the main one, and labels are numbered anew. Times are whole milliseconds, and many
 * inputs sit right at a limit or one past it, so a shifted limit changes the result. The merge
 * tests also read the log, which their fixture opens in a temporary folder.
 */
#include "diarize/speaker_alignment.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/temp_dir.h"
#include "util/log.h"

namespace zaltrin::diarize {
namespace {

using asr::DiarizationTurn;
using asr::WordTiming;
using storage::Segment;
using Segments = std::vector<Segment>;
using Turns = std::vector<DiarizationTurn>;
using Words = std::vector<WordTiming>;

// The speaker comes before the text here, the reverse of Segment's own order, because most tests
// care about the speaker and leave the text at "t".
Segment seg(int64_t start, int64_t end, std::optional<std::string> speaker = std::nullopt,
            std::string text = "t") {
  return Segment{start, end, std::move(text), std::move(speaker)};
}

// Keeps a missing label apart from an empty one, a difference the renumbering test depends on.
std::vector<std::optional<std::string>> speakers(const Segments& segments) {
  std::vector<std::optional<std::string>> labels;
  for (const auto& segment : segments) labels.push_back(segment.speaker);
  return labels;
}

TEST(AssignSpeakers, LargestPositiveOverlapWinsFirstOnATie) {
  const Turns turns = {{"speaker_A", 0, 1400}, {"speaker_B", 1000, 2000}, {"speaker_C", 5000, 6000}};
  Segments segments = {
      seg(1000, 1800),               // A 400, B 800
      seg(1000, 1800 - 400),         // A 400, B 400: the first turn
      seg(2000, 2500, "speaker_X"),  // touches B only: keeps its speaker
      seg(3000, 4000),               // nothing: stays without
      seg(5500, 5600, "speaker_Y"),  // inside C: replaced
      seg(100, 50),                  // reversed: no positive overlap
  };
  // Works in place. For the reversed segment the shared span with A would be min(50, 1400) -
  // max(100, 0) = -50, which is no overlap, so it stays without a speaker.
  assign_speakers_by_overlap(segments, turns);
  const std::vector<std::optional<std::string>> expected = {"speaker_B",  "speaker_A", "speaker_X",
                                                            std::nullopt, "speaker_C", std::nullopt};
  EXPECT_EQ(speakers(segments), expected);
}

TEST(WordsToSegments, CarryOverAcrossAShortGap) {
  const Turns turns = {{"speaker_1", 0, 450}, {"speaker_1", 950, 1300}};
  // The comma lies between the two turns, from 450 to 950. It starts 100 after the first word
  // ends, so it takes over that speaker and the segment is not split. It is attached without a
  // blank, while the next word gets one.
  const Words words = {{"Привет", 0, 400}, {",", 500, 900}, {"мир", 1000, 1300}};
  EXPECT_EQ(words_to_speaker_segments(words, turns), (Segments{seg(0, 1300, "speaker_1", "Привет, мир")}));
}

TEST(WordsToSegments, SpeakerChangesGapsAndSpanOpenSegments) {
  // No turn covers 2000 to 20000, where d, e and f fall, so what they get depends on the word
  // before them.
  const Turns turns = {{"speaker_0", 0, 1000}, {"speaker_1", 1000, 2000}, {"speaker_0", 20000, 40000}};
  const Words words = {
      {"a", 0, 500},      // speaker_0
      {"b", 600, 1000},   // speaker_0, joins
      {"c", 1100, 1500},  // speaker_1: new segment
      {"d", 2101,
       2400},  // no turn, gap 601 from 1500..: carries speaker_1 (gap <= 1500) but opens (gap > 600)
      {"e", 4000, 4100},    // no turn, 1600 after d: no speaker, new segment
      {"f", 4200, 4300},    // no turn, current has no speaker: stays without, joins e
      {"g", 20000, 21000},  // speaker_0
      {"h", 21000, 35000},  // joins: end 35000 - start 20000 = 15000
      {"i", 35000, 35001},  // would make it 15001: new segment
  };
  // A segment runs from the start of its first word to the end of its last. Exactly 15000 is still
  // allowed for g and h; i opens a new segment although the speaker is the same.
  const Segments expected = {
      seg(0, 1000, "speaker_0", "a b"),      seg(1100, 1500, "speaker_1", "c"),
      seg(2101, 2400, "speaker_1", "d"),     seg(4000, 4300, std::nullopt, "e f"),
      seg(20000, 35000, "speaker_0", "g h"), seg(35000, 35001, "speaker_0", "i"),
  };
  EXPECT_EQ(words_to_speaker_segments(words, turns), expected);
}

TEST(WordsToSegments, NoCarryOverPastTheLastTurn) {
  const Turns turns = {{"speaker_0", 0, 1000}};
  // The limit is the last turn's end + 1500 = 2500: a word at 2400 (1400 after the segment) carries the
  // speaker; one at 2600 starts past the limit and does not.
  const Words words = {{"a", 0, 1000}, {"b", 2400, 2450}, {"c", 2600, 2700}};
  // Word c starts just 150 after b ends, near enough to carry the speaker by the gap alone, so its
  // missing speaker comes from the limit after the last turn.
  const Segments expected = {seg(0, 1000, "speaker_0", "a"), seg(2400, 2450, "speaker_0", "b"),
                             seg(2600, 2700, std::nullopt, "c")};
  EXPECT_EQ(words_to_speaker_segments(words, turns), expected);

  // Without turns the limit is 1500 and nothing has a speaker to carry.
  EXPECT_EQ(words_to_speaker_segments({{"a", 0, 10}, {"b", 100, 200}}, {}),
            (Segments{seg(0, 200, std::nullopt, "a b")}));
  EXPECT_EQ(words_to_speaker_segments({}, turns), Segments{});
}

TEST(WordsToSegments, ExtremeTimesDoNotOverflow) {
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  // The last turn's end + 1500 and the length of "a", 0 - MIN, do not fit into int64_t. Plain
  // signed arithmetic would be undefined behaviour there.
  const Turns turns = {{"speaker_0", MIN, MAX}};
  const Words words = {{"a", MIN, 0}, {"b", MAX - 1, MAX}, {"c", 0, MAX}};
  // Differences saturate: "c" starts far before "b" ends (a negative gap) and joins it.
  const Segments expected = {seg(MIN, 0, "speaker_0", "a"), seg(MAX - 1, MAX, "speaker_0", "b c")};
  EXPECT_EQ(words_to_speaker_segments(words, turns), expected);
}

// Logging is started and stopped by free functions, not owned by the fixture, so TearDown has to
// close it while the folder member still exists.
class MergeSmallClusters : public ::testing::Test {
 protected:
  void SetUp() override { util::init_logging(logs.path(), false); }
  void TearDown() override { util::shutdown_logging(); }
  // Reads the file as it is at that moment, so tests flush the logger first.
  std::string log() { return test::read_file(logs.path() / util::LOG_FILE_NAME); }
  test::TempDir logs;
};

TEST_F(MergeSmallClusters, SpeakersUnderTwoSecondsJoinTheMainOne) {
  // speaker_0 is the main one with 6000 + 4000 = 10000. speaker_1 has 1999 and is merged,
  // speaker_2 has exactly 2000 and stays. The reversed segment gives speaker_3 no 2000 either. The
  // segment without a speaker is not given one.
  Segments segments = {seg(0, 6000, "speaker_0"),
                       seg(6000, 7999, "speaker_1"),
                       seg(8000, 10000, "speaker_2"),
                       seg(10000, 14000, "speaker_0"),
                       seg(14000, 15000),
                       seg(20000, 19000, "speaker_3")};
  merge_small_clusters(segments);
  const std::vector<std::optional<std::string>> expected = {"speaker_0", "speaker_0",  "speaker_2",
                                                            "speaker_0", std::nullopt, "speaker_0"};
  EXPECT_EQ(speakers(segments), expected);
  EXPECT_EQ(segments[1], seg(6000, 7999, "speaker_0"));  // times and texts stay
  util::logger("zaltrin_lib::diarize").flush();
  EXPECT_NE(log().find("merging small clusters into speaker_0: [\"speaker_1\", \"speaker_3\"]"),
            std::string::npos)
      << log();
}

TEST_F(MergeSmallClusters, OneSpeakerOrNoneChangesNothing) {
  // A lone speaker with 100 ms is far under the limit, but there is no other speaker to join.
  for (Segments segments :
       {Segments{seg(0, 100, "speaker_0"), seg(100, 200)}, Segments{seg(0, 100)}, Segments{}}) {
    const Segments before = segments;
    merge_small_clusters(segments);
    EXPECT_EQ(segments, before);
  }
  Segments no_small = {seg(0, 2000, "speaker_0"), seg(2000, 4000, "speaker_1")};
  merge_small_clusters(no_small);
  EXPECT_EQ(speakers(no_small), (std::vector<std::optional<std::string>>{"speaker_0", "speaker_1"}));
  util::logger("zaltrin_lib::diarize").flush();
  EXPECT_EQ(log().find("merging"), std::string::npos);
}

TEST(RenumberSpeakers, OrderOfFirstAppearanceUserNamesKept) {
  // Labels starting with lower-case "speaker_" are numbered as they first appear: speaker_7
  // becomes 00, speaker_2 becomes 01 and the bare prefix 02. Other labels, the empty one included,
  // use up no number.
  Segments segments = {seg(0, 1, "speaker_7"), seg(1, 2, "speaker_2"), seg(2, 3, "speaker_7"),
                       seg(3, 4, "Anna"),      seg(4, 5, "speaker_2"), seg(5, 6),
                       seg(6, 7, ""),          seg(7, 8, "speaker"),   seg(8, 9, "Speaker_9"),
                       seg(9, 10, "speaker_")};
  renumber_speakers(segments);
  const std::vector<std::optional<std::string>> expected = {
      "speaker_00", "speaker_01", "speaker_00", "Anna",      "speaker_01",
      std::nullopt, "",           "speaker",    "Speaker_9", "speaker_02"};
  EXPECT_EQ(speakers(segments), expected);
  // A second pass must change nothing, as the new labels already stand in order of first
  // appearance.
  const Segments once = segments;
  renumber_speakers(segments);
  EXPECT_EQ(segments, once);
}

TEST(RenumberSpeakers, MoreThanAHundredLabels) {
  Segments segments;
  // The 101 labels get the numbers 0 to 100. Two digits are the least width, not a limit, so the
  // last one has three.
  for (int i = 0; i < 101; ++i) segments.push_back(seg(i, i + 1, "speaker_x" + std::to_string(i)));
  renumber_speakers(segments);
  EXPECT_EQ(segments[5].speaker, "speaker_05");
  EXPECT_EQ(segments[100].speaker, "speaker_100");
}

}  // namespace
}  // namespace zaltrin::diarize
