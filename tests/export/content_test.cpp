/*
 * Pins down the pieces that exports are assembled from: paragraphs grouped out of recognised
 * segments, speaker names, metadata lines, clock and date texts, and the output file's name. Most
 * tests walk a table of inputs with their exact expected values, many of them placed on either
 * side of a limit so that an off-by-one shows. The pieces are called directly, with no files
 * written. Nothing mutable is shared between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>

#include "export/content.h"
#include "export/labels.h"
#include "export/naming.h"

namespace zaltrin::exports {
namespace {

using storage::Segment;
const std::optional<std::string> NONE;

// Keeps only the texts, so a table row shows where paragraphs split and how texts were joined;
// times and labels need a test of their own.
std::vector<std::string> texts(const std::vector<Paragraph>& paragraphs) {
  std::vector<std::string> out;
  for (const auto& p : paragraphs) out.push_back(p.text);
  return out;
}

// A segment joins when three conditions hold together: its start is at most 1500 ms after the
// previous end, its end is at most 15000 ms after the paragraph's start, and both labels are equal
// or both absent. Breaking one of them starts a new paragraph.
TEST(GroupParagraphs, JoinsWhileTheGapTheSpanAndTheSpeakerAllow) {
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    std::vector<std::string> paragraphs;
  };
  // Limits are inclusive: 2500 - 1000 = 1500 joins, 2501 - 1000 = 1501 splits. An empty text adds
  // no separator, so "Hello", "", "there" gives one space, not two. Texts that are not empty get
  // exactly one space between them and keep their own: " a " and " b" end up with three spaces in
  // a row.
  const Case cases[] = {
      {"gap of exactly 1500 ms", {{0, 1000, "a", "s"}, {2500, 3000, "b", "s"}}, {"a b"}},
      {"gap of 1501 ms", {{0, 1000, "a", "s"}, {2501, 3000, "b", "s"}}, {"a", "b"}},
      {"an overlap joins", {{0, 5000, "a", "s"}, {1000, 6000, "b", "s"}}, {"a b"}},
      {"span up to 15000 ms", {{0, 7000, "a", "s"}, {7000, 15000, "b", "s"}}, {"a b"}},
      {"span of 15001 ms, no gap", {{0, 7000, "a", "s"}, {7000, 15001, "b", "s"}}, {"a", "b"}},
      {"labels compared byte for byte", {{0, 1, "a", "speaker_01"}, {1, 2, "b", "Speaker_01"}}, {"a", "b"}},
      {"no labels group by time",
       {{0, 1, "a", NONE}, {1, 2, "b", NONE}, {9000, 9001, "c", NONE}},
       {"a b", "c"}},
      {"a label never joins none", {{0, 1, "a", "A"}, {1, 2, "b", NONE}, {2, 3, "c", "A"}}, {"a", "b", "c"}},
      {"empty text in the middle",
       {{0, 1, "Hello", "s"}, {1, 2, "", "s"}, {2, 3, "there", "s"}},
       {"Hello there"}},
      {"empty first text", {{0, 1, "", "s"}, {1, 2, "there", "s"}}, {"there"}},
      {"texts are not trimmed", {{0, 1, " a ", "s"}, {1, 2, " b", "s"}}, {" a   b"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(group_paragraphs(c.segments)), c.paragraphs) << c.what;
}

TEST(GroupParagraphs, KeepsTheFirstStartAndTheLastEndAndViewsTheLabel) {
  // The second segment starts 100 ms before the first one ends, a negative gap that joins, and it
  // ends earlier than the first, so taking the larger end would give 900 instead of 500.
  const std::vector<Segment> segments = {{100, 900, "a", "speaker_00"}, {800, 500, "b", "speaker_00"}};
  auto paragraphs = group_paragraphs(segments);
  ASSERT_EQ(paragraphs.size(), 1u);
  EXPECT_EQ(paragraphs[0].start_ms, 100);
  EXPECT_EQ(paragraphs[0].end_ms, 500);  // the last segment's end, even when earlier
  EXPECT_EQ(paragraphs[0].speaker, std::optional<std::string_view>("speaker_00"));
  // Equal addresses prove that the paragraph's label is a view into the segment's string, not a
  // copy. The segments must therefore outlive the paragraphs, which is why they are a named
  // variable here.
  EXPECT_EQ(paragraphs[0].speaker->data(), segments[0].speaker->data());
}

// Stored times are any 64-bit values; gap and span at the extremes must not wrap into a join.
TEST(GroupParagraphs, ExtremeTimesDoNotOverflow) {
  // The true gap is 2^64 - 1, which would read as -1 in wrapped 64-bit arithmetic and pass for an
  // overlap.
  EXPECT_EQ(group_paragraphs({{0, INT64_MIN, "a", NONE}, {INT64_MAX, INT64_MAX, "b", NONE}}).size(), 2u);
  // Here the gap is 0 and only the span is huge. Wrapped, it would also be -1, below the 15000
  // limit, and the two would join.
  EXPECT_EQ(group_paragraphs({{INT64_MIN, 0, "a", NONE}, {0, INT64_MAX, "b", NONE}}).size(), 2u);
  // Time running backwards is an overlap of any size, so this pair does join.
  EXPECT_EQ(group_paragraphs({{INT64_MAX, INT64_MAX, "a", NONE}, {INT64_MIN, INT64_MIN, "b", NONE}}).size(),
            1u);
}

// Numbers go only to labels that begin with exactly "speaker_", counted by first appearance and
// not by the digits in the label: speaker_03 comes first and becomes 1. Other labels are shown as
// they stand, and a missing label stays missing.
TEST(SpeakerNames, NumberLabelsInOrderOfFirstAppearance) {
  const std::vector<Segment> segments = {
      {0, 1, "", "speaker_03"}, {1, 2, "", "speaker_01"}, {2, 3, "", "speaker_03"}, {3, 4, "", "Anna"},
      {4, 5, "", NONE},         {5, 6, "", "Speaker_09"}, {6, 7, "", "speaker_"},   {7, 8, "", "speak"}};
  const auto names = speaker_display_names(segments, ENGLISH_LABELS);
  auto shown = [&](std::optional<std::string_view> label) { return speaker_display_name(label, names); };
  EXPECT_EQ(shown("speaker_03"), "Speaker 1");
  EXPECT_EQ(shown("speaker_01"), "Speaker 2");
  EXPECT_EQ(shown("speaker_"), "Speaker 3");
  EXPECT_EQ(shown("Anna"), "Anna");
  EXPECT_EQ(shown("Speaker_09"), "Speaker_09");
  EXPECT_EQ(shown("speak"), "speak");
  EXPECT_EQ(shown(std::nullopt), std::nullopt);
  // Three entries for eight segments: the repeated speaker_03 takes no second number, and "Anna",
  // "Speaker_09" and "speak" are not in the map at all, so they use up no number.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(speaker_display_names(segments, RUSSIAN_LABELS).at("speaker_01"), "Спикер 2");
}

// Builds a job from just the fields that the metadata lines depend on. An absent value must leave
// its part out, while a zero is a known value and is printed.
storage::Job job_with(std::optional<int64_t> duration_ms, std::optional<int64_t> sample_rate,
                      std::optional<int64_t> bits, std::optional<int64_t> channels) {
  storage::Job job;
  job.created_at = 1709800000000;  // 2024-03-07 08:26:40 UTC
  job.duration_ms = duration_ms;
  job.sample_rate = sample_rate;
  job.bits_per_sample = bits;
  job.channels = channels;
  return job;
}

// The duration line and each part of the format line appear only when known, and the format line
// goes when all its parts are missing. One channel is "mono", two are "stereo", and other counts,
// 0 included, are written as "N ch". Kilohertz drop trailing zeros: 22050 Hz is 22.05, 48000 Hz is
// 48. INT64_MAX Hz would be 9223372036854775.807 kHz and comes out rounded to a whole number.
TEST(ExportMetaLines, DateAlwaysThenWhatTheJobKnows) {
  struct Case {
    storage::Job job;
    std::vector<std::string> lines;
  };
  const std::optional<int64_t> none;
  const Case cases[] = {
      {job_with(none, none, none, none), {"Date: 2024-03-07"}},
      {job_with(none, none, none, 2), {"Date: 2024-03-07", "Format: stereo"}},
      {job_with(307000, 48000, 16, 1),
       {"Date: 2024-03-07", "Duration: 05:07", "Format: 48 kHz, 16 bit, mono"}},
      {job_with(none, 44100, none, 6), {"Date: 2024-03-07", "Format: 44.1 kHz, 6 ch"}},
      {job_with(none, 22050, 24, none), {"Date: 2024-03-07", "Format: 22.05 kHz, 24 bit"}},
      {job_with(none, 11025, none, none), {"Date: 2024-03-07", "Format: 11.025 kHz"}},
      {job_with(none, 1, none, 0), {"Date: 2024-03-07", "Format: 0.001 kHz, 0 ch"}},
      {job_with(none, 123456789, none, none), {"Date: 2024-03-07", "Format: 123456.789 kHz"}},
      {job_with(none, INT64_MAX, none, none), {"Date: 2024-03-07", "Format: 9223372036854776 kHz"}},
  };
  for (const auto& c : cases) EXPECT_EQ(export_meta_lines(c.job, ENGLISH_LABELS), c.lines);
  // 3723000 ms is 3600 + 120 + 3 seconds, hence 1:02:03. The labels change the words only; date
  // and clock look the same in both languages.
  EXPECT_EQ(export_meta_lines(job_with(3723000, none, none, none), RUSSIAN_LABELS),
            (std::vector<std::string>{"Дата: 2024-03-07", "Длительность: 1:02:03"}));
}

// Milliseconds are cut off, not rounded: 59999 ms stays 00:59. Minutes are padded to two digits,
// hours are not, and hours do not roll over into days.
TEST(ExportClock, MinutesBelowAnHourHoursFromThere) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00:00"},           {59999, "00:59"},       {307000, "05:07"},
      {3599999, "59:59"},     {3600000, "1:00:00"},   {3723000, "1:02:03"},
      {36000000, "10:00:00"}, {43200000, "12:00:00"}, {360000000, "100:00:00"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(export_clock(ms), text) << ms;
  // Any stored value gives some text, without overflow.
  EXPECT_FALSE(export_clock(INT64_MIN).empty());
  EXPECT_FALSE(export_clock(INT64_MAX).empty());
}

// Comparing addresses shows that the function hands out one of two shared label sets, with English
// for whatever is not exactly "ru": no case folding, no trimming, no region suffix.
TEST(ExportLabels, RussianOnlyForExactlyRu) {
  EXPECT_EQ(&export_labels("ru"), &RUSSIAN_LABELS);
  for (const char* lang : {"RU", "ru-RU", "uk", "", "en", " ru"})
    EXPECT_EQ(&export_labels(lang), &ENGLISH_LABELS);
  EXPECT_EQ(RUSSIAN_LABELS.agreements, "Договорённости");
  EXPECT_EQ(ENGLISH_LABELS.no_speech, "No speech recognized");
}

// Trailing slashes and "." components are skipped before the last component is taken, so
// "/rec/x.wav/." gives "x". A single leading dot starts no extension, which keeps ".hidden" whole,
// but in "..x" the second dot does and "." is left. When no usable component remains, or it is
// "..", the name is "audio". Each invalid byte becomes one U+FFFD.
TEST(RecordingName, LastPlainComponentWithoutItsLastExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/rec/Interview 3.m4a", "Interview 3"},
      {"/rec/a.b.c", "a.b"},
      {"/rec/.hidden", ".hidden"},
      {"/rec/notes", "notes"},
      {"/rec/a.", "a"},
      {"/rec/..x", "."},
      {"/rec/folder/", "folder"},
      {"/rec/x.wav/.", "x"},
      {"/rec//x.wav//", "x"},
      {"x.wav", "x"},
      {"/rec/..", "audio"},
      {"/rec/../", "audio"},
      {"..", "audio"},
      {"/", "audio"},
      {".", "audio"},
      {"", "audio"},
      {"C:\\rec\\Interview 3.m4a", "C:\\rec\\Interview 3"},  // a backslash is a plain character here
      {"/rec/\xff\xfe.wav", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/rec/запись.mp3", "запись"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(recording_name(path), name) << path;
}

// Division must round down, not towards zero: -1 ms belongs to 1969-12-31, while truncation would
// put it on 1970-01-01. Likewise -86400000 is exactly one day back and -86400001 is already the
// day before that.
TEST(ExportDate, TheUtcDayByFloorDivision) {
  const std::pair<int64_t, const char*> cases[] = {
      {1709800000000, "2024-03-07"},
      {1709855999999, "2024-03-07"},
      {1709856000000, "2024-03-08"},
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {-86400000, "1969-12-31"},
      {-86400001, "1969-12-30"},
      {951782400000, "2000-02-29"},
      {253402300799999, "9999-12-31"},
      {-62135596800000, "0001-01-01"},
  };
  for (const auto& [ms, date] : cases) EXPECT_EQ(export_date(ms), date) << ms;

  // Agrees with the standard calendar over its range, and goes on past it without failing.
  using namespace std::chrono;
  // Steps of 997 days give about 1400 dates between roughly the years 53 and 3886, where the year
  // is positive and four digits are enough.
  for (int64_t days = -700000; days < 700000; days += 997) {
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    char expected[32];
    std::snprintf(expected, sizeof expected, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    // The extra 12345 ms lie inside the day and must vanish, also for days before 1970.
    EXPECT_EQ(export_date(days * 86400000 + 12345), expected) << days;
  }
  // These years are beyond what std::chrono::year can hold (±32767), so the expected texts are
  // written out.
  EXPECT_EQ(export_date(INT64_MAX), "292278994-08-17");
  EXPECT_EQ(export_date(INT64_MIN), "-292275055-05-16");
}

TEST(ExportFileName, TemplateFilledCleanedTrimmedOrFallenBack) {
  struct Case {
    const char* template_text;
    const char* file_name;
  };
  const Case cases[] = {
      {"{date}_{name}", "2024-03-07_Interview 3.md"},
      {"{name}: {date}?", "Interview 3_ 2024-03-07_.md"},
      {"  {name}  ", "Interview 3.md"},
      {"\u3000{name}\t", "Interview 3.md"},
      {"   ", "2024-03-07_Interview 3.md"},
      {"", "2024-03-07_Interview 3.md"},
      {"export", "export.md"},
      {"{name}{name}-{other}", "Interview 3Interview 3-{other}.md"},
      {"a\"*/:<>?\\|b", "a_________b.md"},
      {"{date}\x01", "2024-03-07\x01.md"},  // control characters stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(export_file_name(c.template_text, "2024-03-07", "Interview 3", "md"), c.file_name)
        << c.template_text;
  }
  // The fallback is taken as it is, not cleaned again.
  EXPECT_EQ(export_file_name("", "2024-03-07", " a:b ", "txt"), "2024-03-07_ a:b .txt");
  // "{date}" is filled first, so a name holding "{date}" keeps it.
  EXPECT_EQ(export_file_name("{name}", "2024-03-07", "x{date}", "txt"), "x{date}.txt");
}

// The count is of pieces, not bytes: 122 times "ж" is 244 bytes, as each one takes two in UTF-8.
std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A name near the file system's limit (255 bytes) is cut short between two characters so that the whole
// file name fits, the date and the format kept; a name that fits stays whole.
TEST(ExportFileName, ALongNameIsCutBetweenCharactersToFitTheFileSystem) {
  const std::string cyrillic = repeated("ж", 122);  // 244 bytes: "2024-03-07_" + it + ".txt" is 259
  // Room for the name is 255 - 11 for the date and underscore - 4 for ".txt" = 240 bytes, which is
  // 120 letters.
  EXPECT_EQ(export_file_name("{date}_{name}", "2024-03-07", cyrillic, "txt"),
            "2024-03-07_" + repeated("ж", 120) + ".txt");  // 255 bytes
  // One more byte in the extension leaves 239, and an odd byte cannot hold half of a two-byte
  // letter, so 119 letters remain.
  EXPECT_EQ(export_file_name("{date}_{name}", "2024-03-07", cyrillic, "docx"),
            "2024-03-07_" + repeated("ж", 119) + ".docx");  // 254: never half a letter
  // 11 + 240 + 4 is exactly 255: the limit itself is still allowed.
  const std::string fits = repeated("ж", 120);
  EXPECT_EQ(export_file_name("{date}_{name}", "2024-03-07", fits, "txt"), "2024-03-07_" + fits + ".txt");

  // A letter and its combining accent stay together (3 bytes each; 241 bytes of room hold 80).
  const std::string e_acute = "e\u0301";
  // The one byte left over would fit the next "e" without its accent, so a cut between code points
  // alone would give a different name here.
  EXPECT_EQ(export_file_name("{date}_{name}", "2024-03-07", repeated(e_acute, 100), "md"),
            "2024-03-07_" + repeated(e_acute, 80) + ".md");

  // The name used twice is cut for both; the fallback keeps the date too.
  const std::string twice = export_file_name("{name} ({name})", "2024-03-07", cyrillic, "json");
  // The fixed text takes 8 bytes, leaving 247 for two copies. 61 letters each make 244, while 62
  // each would make 248 and a name of 256.
  EXPECT_LE(twice.size(), 255u);
  EXPECT_EQ(twice, repeated("ж", 61) + " (" + repeated("ж", 61) + ").json");  // 252 bytes
  EXPECT_EQ(export_file_name("", "2024-03-07", cyrillic, "txt"), "2024-03-07_" + repeated("ж", 120) + ".txt");

  // A template too long by itself: the part before the format is cut.
  EXPECT_EQ(export_file_name(repeated("t", 300), "2024-03-07", "n", "txt"), repeated("t", 251) + ".txt");
}

}  // namespace
}  // namespace zaltrin::exports
