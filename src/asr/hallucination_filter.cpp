/*
 * Judges segment texts against fixed phrase lists and removes the matches. One shared rule
 * function serves both entry points: the credit check applies at any position, and the remaining
 * checks run only when the caller says the segment is in the tail. The filter first marks all
 * segments and then removes them together, so removals do not shift the tail while it is being
 * judged.
 */
#include "asr/hallucination_filter.h"

#include <span>
#include <string>
#include <string_view>

#include "util/unicode_text.h"

namespace zaltrin::asr {
namespace {

constexpr size_t TAIL_SEGMENTS = 8;
// Both limits count characters, not bytes; a Russian letter takes two bytes in UTF-8.
constexpr size_t EDITOR_MAX_CHARS = 160;
constexpr size_t CLOSING_MAX_CHARS = 60;

// Removed anywhere when contained.
constexpr std::string_view CREDIT_PHRASES[] = {
    "редактор субтитров",
    "dimatorzok",  // the nickname of a subtitle author that Whisper likes to credit
    "субтитры добавил",   "субтитры подготовил", "субтитры сделал",
    "субтитры подогнал",  "спасибо за субтитры",
};

// In the tail, when contained.
constexpr std::string_view EDITOR_PHRASES[] = {"корректор", "технический редактор"};
constexpr std::string_view CLOSING_PHRASES[] = {"продолжение следует", "спасибо за просмотр",
                                                "подпишись на канал", "ставьте лайки"};

// In the tail, when the whole text is one of them.
constexpr std::string_view SOUND_CAPTIONS[] = {
    "смех",           "шум дождя",        "аплодисменты",     "городской шум",    "веселая музыка",
    "весёлая музыка", "спокойная музыка", "печальная музыка", "звук уведомления",
};

// Matches inside longer words too: "корректоры" contains "корректор".
bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
  for (auto phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

bool equals_any(std::string_view text, std::span<const std::string_view> phrases) {
  for (auto phrase : phrases) {
    if (text == phrase) return true;
  }
  return false;
}

// Unicode scalar values in well-formed UTF-8: every byte that does not continue a sequence.
size_t char_count(std::string_view text) {
  size_t count = 0;
  // "смех" has 8 bytes, 4 of them continuation bytes, so it counts as 4.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool is_hallucination(std::string_view text, bool in_tail) {
  // The phrase lists are in lower case, so the text must be lowered before comparing.
  const std::string compare = util::to_lower_unicode(util::trim_unicode(text));
  if (contains_any(compare, CREDIT_PHRASES)) return true;
  if (!in_tail) return false;
  const size_t chars = char_count(compare);
  if (chars <= EDITOR_MAX_CHARS && contains_any(compare, EDITOR_PHRASES)) return true;
  // Has to follow the editor check, which allows longer texts: at 100 characters "корректор" still
  // matches, a closing phrase no longer does.
  if (chars > CLOSING_MAX_CHARS) return false;
  return contains_any(compare, CLOSING_PHRASES) || equals_any(compare, SOUND_CAPTIONS);
}

}  // namespace

bool is_hallucination_anywhere(std::string_view text) {
  return is_hallucination(text, false);
}

void filter_hallucinations(std::vector<storage::Segment>& segments) {
  if (segments.empty()) return;
  // With 10 segments the tail starts at index 2. The size test keeps the unsigned subtraction from
  // wrapping on short lists.
  const size_t tail_start = segments.size() > TAIL_SEGMENTS ? segments.size() - TAIL_SEGMENTS : 0;
  std::vector<bool> remove(segments.size(), false);
  for (size_t i = 0; i < segments.size(); ++i)
    remove[i] = is_hallucination(segments[i].text, i >= tail_start);
  storage::remove_segments(segments, remove);
}

}  // namespace zaltrin::asr
