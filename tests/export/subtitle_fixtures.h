/*
 * Builds named lists of segments from literal text and from running speech made by formula, so
 * every call gives the same transcripts. The fast dialogue cases are a list of their own for the
 * tests of keeping pace, and are also moved into the full list just before its last case. The
 * order of the full list matters: the checksum test matches it by position and picks the label
 * language by it.
 */
#pragma once
// Transcripts that put the subtitle rules to the test: the writer tests check every cue of each against
// the rules, and the reader tests hand their files to FFmpeg and Chromium.
#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "storage/transcripts/segment.h"

namespace zaltrin::exports::test {

// The name labels the case in failure traces and must equal its entry in the checksum table.
struct SubtitleCase {
  std::string name;
  std::vector<storage::Segment> segments;
};

// count words of running speech, a comma after every 7th and a sentence end after every 13th.
inline std::string speech(size_t count, size_t seed = 0) {
  static constexpr std::array<const char*, 12> WORDS = {"we",     "should",  "look",      "at",
                                                        "бюджет", "the",     "quarterly", "numbers",
                                                        "before", "встреча", "on",        "Monday"};
  std::string text;
  for (size_t i = 1; i <= count; ++i) {
    if (!text.empty()) text += ' ';
    // The count starts at 1, so seed 0 begins with "should", not "we". The seed shifts the words
    // only; the punctuation depends on the position alone.
    text += WORDS[(i + seed) % WORDS.size()];
    // Tested before the comma, so word 91, a multiple of both 13 and 7, ends a sentence.
    if (i % 13 == 0) {
      text += '.';
    } else if (i % 7 == 0) {
      text += ',';
    }
  }
  return text;
}

// Speech faster than cues can follow one by one, which must not fall behind it.
inline std::vector<SubtitleCase> fast_dialogue_cases() {
  std::vector<SubtitleCase> cases;
  std::vector<storage::Segment> words;
  // Each word lasts 90 ms with 10 ms before the next, far below the 833 ms a cue should show, so
  // words have to share cues.
  for (int64_t i = 0; i < 200; ++i) words.push_back({i * 100, i * 100 + 90, speech(1, i), "speaker_00"});
  cases.push_back({"200 one-word segments 100 ms apart", words});
  std::vector<storage::Segment> replies;
  for (int64_t i = 0; i < 400; ++i) {
    // Four replies a second, with the speaker changing at every one.
    replies.push_back(
        {i * 250, i * 250 + 200, i % 2 == 0 ? "Yes." : "No.", fmt::format("speaker_0{}", i % 2)});
  }
  cases.push_back({"400 replies", replies});
  std::vector<storage::Segment> short_ones;
  for (int64_t i = 0; i < 500; ++i) {
    // One to four words every 100 ms with no pause at all. i / 2 % 3 lets each speaker keep two
    // segments in a row: 0, 0, 1, 1, 2, 2.
    short_ones.push_back({i * 100, i * 100 + 100, speech(1 + static_cast<size_t>(i % 4), i),
                          fmt::format("speaker_0{}", i / 2 % 3)});
  }
  cases.push_back({"500 short segments", short_ones});
  return cases;
}

inline std::vector<SubtitleCase> subtitle_cases() {
  constexpr int64_t HOUR = 3'600'000;
  std::vector<SubtitleCase> cases;
  // The first segment runs at 3 words a second, the other two at 20, so both calm and hurried
  // speech must be cut into many cues.
  cases.push_back({"long segments",
                   {{0, 40'000, speech(120), "speaker_00"},
                    {41'000, 44'000, speech(60, 3), "speaker_00"},
                    {60'000, 62'000, speech(40, 5), "speaker_01"}}});
  std::vector<storage::Segment> one_word;
  // Twelve words 50 ms apart that can be joined, then four single words 5 s apart that cannot.
  for (int64_t i = 0; i < 12; ++i) one_word.push_back({i * 300, i * 300 + 250, speech(1, i), std::nullopt});
  for (int64_t i = 0; i < 4; ++i)
    one_word.push_back({10'000 + i * 5000, 10'400 + i * 5000, "Да.", std::nullopt});
  cases.push_back({"one-word segments", one_word});
  // The second segment needs three digits for its hours.
  cases.push_back({"3-hour times",
                   {{3 * HOUR + 5000, 3 * HOUR + 9000, "Late in the recording.", "speaker_00"},
                    {100 * HOUR, 100 * HOUR + 2000, "Past a hundred hours.", "speaker_00"}}});
  // Covers a turn, a speaker going on, a name with two blanks inside, no speaker, and an empty
  // name, which shows as no name.
  cases.push_back({"speakers",
                   {{0, 2000, "Good morning, everyone.", "speaker_03"},
                    {2100, 4000, "Morning.", "speaker_01"},
                    {4100, 6000, "Let us start.", "speaker_03"},
                    {6100, 9000, speech(30), "speaker_03"},
                    {9100, 10'000, "Anna here.", "Anna  Petrova"},
                    {10'100, 11'000, "No label.", std::nullopt},
                    {11'100, 12'000, "Back again.", "Anna  Petrova"},
                    {12'100, 13'000, "An empty name.", ""}}});
  cases.push_back({"markup characters",
                   {{0, 3000, "<b>not bold</b> & <i>x</i> --> y", "A<b>&\"C\" -->"},
                    {3500, 6000, "5 > 3 & 2 < 4; a&amp;b &lt;", "speaker_00"},
                    {6500, 9000, "{\\an8} --> --->", "speaker_00"}}});
  // Only the third segment has words; the others must leave neither a cue nor a name behind.
  cases.push_back({"empty text",
                   {{0, 1000, "", "speaker_00"},
                    {1000, 2000, " \t\n ", "speaker_01"},
                    {2000, 3000, "Words\nacross\tlines  and\u00a0spaces.", "speaker_01"},
                    {3000, 4000, "\u3000", std::nullopt}}});
  // Three segments start at 1000, so their stored order decides. The last two start before
  // segments stored ahead of them, one of them before zero.
  cases.push_back({"crowded cues",
                   {{1000, 1000, "Zero length.", "speaker_00"},
                    {1000, 1200, "Same start.", "speaker_01"},
                    {1000, 1500, "Three at once.", "speaker_00"},
                    {1400, 1450, speech(20), "speaker_01"},
                    {1460, 1900, "Fast.", "speaker_00"},
                    {900, 5000, "Started earlier, stored later.", "speaker_01"},
                    {-500, 200, "Before the start.", std::nullopt}}});
  // Holds words of 45, 50 and 60 characters, each more than a whole line of 42.
  cases.push_back(
      {"fast speech and long words",
       {{0, 1000, speech(14), "speaker_00"},
        {1000, 1500, "Pneumonoultramicroscopicsilicovolcanoconiosis-and-more-of-it here.", "speaker_00"},
        {1600, 60'000, "A minute for five words.", "speaker_00"},
        {70'000, 71'000, std::string(50, 'x') + " " + std::string(45, 'y'), std::nullopt}}});
  // Both names have 49 characters, but the first can break at its blanks while the row of N
  // cannot.
  cases.push_back({"names longer than a line",
                   {{0, 2000, "Yes, that is right.", "Anna Maria Konstantinopolskaya-Rimskaya Korsakova"},
                    {2100, 2300, "Yes.", std::string(49, 'N')},
                    {2400, 2600, "No.", "Anna Maria Konstantinopolskaya-Rimskaya Korsakova"}}});
  cases.push_back({"markup readers know",
                   {{0, 2000, "{\\an8} up {laughs} <font color=\"red\">12</font>", "Tom & Jerry"},
                    {3000, 5000, "a < b & c > d, a\\Nb \\h &amp; &lt;i&gt;", "<Jerry> & Tom"}}});
  for (auto& fast : fast_dialogue_cases()) cases.push_back(std::move(fast));
  // 0xff never occurs in UTF-8; 0xc3 and 0xe2 0x82 begin characters that are not finished. A hex
  // escape swallows any hex digits after it, so a blank or the end of the literal must follow.
  cases.push_back({"ill-formed UTF-8",
                   {{0, 2000, "caf\xc3 ok \xff done", "speaker_\xff"}, {3000, 4000, "Да.", "Ann\xe2\x82"}}});
  return cases;
}

}  // namespace zaltrin::exports::test
