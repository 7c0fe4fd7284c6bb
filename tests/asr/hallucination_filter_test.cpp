/*
 * Checks which recognised segments are removed as invented text, using short lists in which mostly
 * one entry is suspicious. Credits are removed at any position, whereas closing phrases, sound
 * captions and editor phrases are removed only among the last eight segments, some of them under a
 * length limit. The helpers turn texts into segments, run the filter in place and return the
 * surviving texts, so a size of nine out of ten means one removal.
 */
#include "asr/hallucination_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zaltrin::asr {
namespace {

using Texts = std::vector<std::string>;

// Filters segments with these texts (times follow the positions) and answers the texts kept.
Texts filtered(const Texts& texts) {
  std::vector<storage::Segment> segments;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Position 2, for example, runs from 2000 to 2900 ms, so segments never overlap.
    segments.push_back(
        {static_cast<int64_t>(i) * 1000, static_cast<int64_t>(i) * 1000 + 900, texts[i], "speaker_00"});
  }
  filter_hallucinations(segments);
  Texts kept;
  for (size_t i = 0; i < segments.size(); ++i) kept.push_back(segments[i].text);
  return kept;
}

// Ten ordinary segments, so that the first two are outside the tail of eight.
Texts with_body(const std::string& early, const std::string& late) {
  Texts texts = {early};
  for (int i = 1; i < 9; ++i) texts.push_back("обычная речь " + std::to_string(i));
  texts.push_back(late);
  return texts;
}

// Pads the phrase with the letter a up to the wanted length; the phrase itself appears once, and
// one that is already longer comes back unchanged.
std::string repeat_to(size_t chars, const std::string& phrase) {
  std::string text = phrase;
  size_t count = 0;
  // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top bits and are
  // skipped. A Cyrillic letter takes two bytes but counts once, which the length limits below
  // depend on.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  while (count < chars) {
    text += 'a';
    ++count;
  }
  return text;
}

TEST(HallucinationFilter, CreditsGoAnywhere) {
  // The credit is at position 0, outside the tail, and has blanks in front; it must go all the
  // same.
  const Texts kept = filtered(with_body("  Редактор субтитров А.Семкин Корректор А.Егорова", "конец"));
  EXPECT_EQ(kept.size(), 9u);
  EXPECT_EQ(kept.front(), "обычная речь 1");
  for (const auto* credit :
       {"Субтитры сделал DimaTorzok", "DimaTorzok", "СПАСИБО ЗА СУБТИТРЫ!", "субтитры подогнал кто-то",
        "Субтитры добавил кто-то", "Субтитры подготовил кто-то"}) {
    EXPECT_EQ(filtered(with_body(credit, "конец")).size(), 9u) << credit;
  }
  // The filter may remove everything; it keeps no last segment back.
  EXPECT_EQ(filtered({"Субтитры сделал X", "Редактор субтитров Y"}), Texts{});
}

TEST(HallucinationFilter, ClosingPhrasesAndCaptionsOnlyInTheTail) {
  // The same closing phrase stays early and goes late.
  EXPECT_EQ(filtered(with_body("Продолжение следует...", "Продолжение следует...")).front(),
            "Продолжение следует...");
  // Nine are left and the front one is still there, so the late copy is the one removed.
  EXPECT_EQ(filtered(with_body("Продолжение следует...", "Продолжение следует...")).size(), 9u);
  for (const auto* phrase :
       {"Спасибо за просмотр!", "Подпишись на канал", "Ставьте лайки и подписывайтесь"}) {
    EXPECT_EQ(filtered(with_body("a", phrase)).size(), 9u) << phrase;
  }
  // Captions match whole, letter case aside, punctuation kept.
  for (const auto* caption :
       {"Смех", " СМЕХ ", "Веселая музыка", "Весёлая музыка", "ВЕСЁЛАЯ МУЗЫКА", "звук уведомления",
        "Аплодисменты", "Шум дождя", "Городской шум", "Спокойная музыка", "Печальная музыка"}) {
    EXPECT_EQ(filtered(with_body("a", caption)).size(), 9u) << caption;
  }
  // A full stop, brackets or further words make the text differ from the caption, so real speech
  // that mentions laughter is kept.
  for (const auto* kept : {"Смех.", "(смех)", "смех и слёзы"}) {
    EXPECT_EQ(filtered(with_body("a", kept)).back(), kept);
  }
  EXPECT_EQ(filtered(with_body("Смех", "b")).front(), "Смех");
}

// Limits apply to the whole segment, padding included. An editor phrase goes at 160 characters and
// stays at 161; a closing phrase goes at 60 and stays at 70. Longer text is taken for speech that
// happens to contain the phrase.
TEST(HallucinationFilter, LengthBoundsInTheTail) {
  const std::string editor_100 = repeat_to(100, "Технический редактор ");
  const std::string editor_160 = repeat_to(160, "корректор ");
  const std::string editor_161 = repeat_to(161, "корректор ");
  const std::string closing_60 = repeat_to(60, "спасибо за просмотр ");
  const std::string closing_70 = repeat_to(70, "спасибо за просмотр ");
  EXPECT_EQ(filtered(with_body("a", editor_100)).size(), 9u);
  EXPECT_EQ(filtered(with_body("a", editor_160)).size(), 9u);
  EXPECT_EQ(filtered(with_body("a", editor_161)).back(), editor_161);
  EXPECT_EQ(filtered(with_body("a", repeat_to(200, "корректор "))).size(), 10u);
  EXPECT_EQ(filtered(with_body("a", closing_60)).size(), 9u);
  EXPECT_EQ(filtered(with_body("a", closing_70)).back(), closing_70);
  // Editor phrases are not credits: outside the tail they stay.
  EXPECT_EQ(filtered(with_body("корректор", "b")).front(), "корректор");
}

TEST(HallucinationFilter, TailIsTheLastEightAsPassedIn) {
  // Five segments: all are the tail.
  EXPECT_EQ(filtered({"смех", "речь", "речь", "речь", "речь"}).size(), 4u);
  // Removing credits does not move the tail: position 1 of 10 stays outside it.
  Texts texts = with_body("субтитры сделал X", "b");
  // The caption sits just before the tail, which covers positions 2 to 9. The credit at 0 goes and
  // the caption stays, leaving nine.
  texts[1] = "смех";
  const Texts kept = filtered(texts);
  EXPECT_EQ(kept.front(), "смех");
  EXPECT_EQ(kept.size(), 9u);
  // Survivors keep their order and their times.
  std::vector<storage::Segment> segments = {
      {0, 1, "речь", std::nullopt}, {5, 6, "смех", std::nullopt}, {7, 9, "ещё", "speaker_01"}};
  filter_hallucinations(segments);
  // The last segment keeps 7 to 9 and its speaker; the gap left by the removed caption is not
  // closed.
  const std::vector<storage::Segment> expected = {{0, 1, "речь", std::nullopt}, {7, 9, "ещё", "speaker_01"}};
  EXPECT_EQ(segments, expected);
  std::vector<storage::Segment> none;
  filter_hallucinations(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace zaltrin::asr
