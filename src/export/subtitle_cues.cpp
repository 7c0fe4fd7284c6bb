#include "export/subtitle_cues.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "export/content.h"
#include "export/cue_words.h"
#include "util/unicode_text.h"

namespace zaltrin::exports {
namespace {

using cue::Pause;
using cue::SegmentWords;
using cue::Token;

// Stored times past this (over eleven years) are taken as this, so that no sum of times overflows.
constexpr int64_t LATEST_MS = int64_t{100'000} * 3'600'000;
constexpr size_t CUE_CHARS = CUE_LINE_CHARS * CUE_MAX_LINES;

bool line_fits(const SegmentWords& w, size_t a, size_t b) {
  return b - a == 1 || w.width(a, b) <= CUE_LINE_CHARS;
}

// Where the longest line that begins at token a ends (a word longer than a line stands alone).
size_t longest_line_end(const SegmentWords& w, size_t a) {
  size_t m = a + 1;
  while (m < w.size() && w.width(a, m + 1) <= CUE_LINE_CHARS) ++m;  // two words or more from here
  return m;
}

// Whether tokens [a, b), which take more than a line, break somewhere into two lines that fit: the bottom
// line fits below the longest top line, which ends at `top` (longest_line_end(w, a)).
bool two_lines_fit(const SegmentWords& w, size_t b, size_t top) {
  return line_fits(w, std::min(top, b - 1), b);
}

// Where tokens [a, b) break into two lines, none when no break keeps both lines within the rules: at the
// strongest pause, then with the top line no longer than the bottom one where that can be, then with the
// most even lines. `top` is longest_line_end(w, a).
std::optional<size_t> line_break(const SegmentWords& w, size_t a, size_t b, size_t top) {
  if (!two_lines_fit(w, b, top)) return std::nullopt;
  std::optional<size_t> best;
  uint64_t best_key = 0;
  // From the longest top line down, while the bottom line fits (it only grows). No two breaks have one key,
  // so the order does not change the break found.
  for (size_t m = std::min(top, b - 1); m > a && line_fits(w, m, b); --m) {
    const size_t top_width = w.width(a, m);
    const size_t bottom = w.width(m, b);
    // The strongest pause first, then a top line no longer than the bottom one, then the most even.
    const uint64_t key = uint64_t{2 - static_cast<unsigned>(w[m - 1].after)} << 62 |
                         uint64_t{top_width > bottom} << 61 |
                         (top_width > bottom ? top_width - bottom : bottom - top_width);
    if (!best || key < best_key) std::tie(best, best_key) = std::pair(m, key);
  }
  return best;
}

// How tokens [a, b) would make one cue: whether they may (they fit on one line, or on two lines spoken
// within 7 s; one line shown for a longer stretch of speech just ends after 7 s, as cutting it would only
// scatter a few words), and where their line breaks when they take two.
struct Layout {
  bool one_cue = false;
  std::optional<size_t> line_break;
};

Layout layout_of(const SegmentWords& w, size_t a, size_t b, size_t top) {
  if (line_fits(w, a, b)) return {true, std::nullopt};
  const auto m = line_break(w, a, b, top);
  return {m.has_value() && (w.spoken_count(a, b) == 1 || w.share_within(a, b, CUE_MAX_MS)), m};
}

Layout layout_of(const SegmentWords& w, size_t a, size_t b) {
  return line_fits(w, a, b) ? Layout{true, std::nullopt} : layout_of(w, a, b, longest_line_end(w, a));
}

// Whether tokens [a, b) make one cue, as layout_of tells, without looking for the best break; `top` is
// longest_line_end(w, a).
bool within_rules(const SegmentWords& w, size_t a, size_t b, size_t top) {
  if (line_fits(w, a, b)) return true;
  return two_lines_fit(w, b, top) && (w.spoken_count(a, b) == 1 || w.share_within(a, b, CUE_MAX_MS));
}

int64_t ceil_div(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

// Where the cue that begins at token p ends when the rest of the segment does not make one cue: at a
// sentence end, else after a comma, else between words. Among places of one kind the nearest to an even
// share of the rest wins; a sentence end or a comma counts only where its cue holds a third of that share.
// `top` is longest_line_end(w, p).
size_t next_cut(const SegmentWords& w, size_t p, size_t top) {
  const size_t n = w.size();
  const size_t first = std::min(n, w.first_spoken(p) + 1);  // a cue holds a spoken word
  // The cuts are [first, last): all up to the longest top line, then as long as the rules hold, which
  // once broken stay broken as the cue grows.
  size_t last = std::max(first, std::min(top + 1, n));
  for (size_t broken = n; last < broken;) {
    const size_t mid = last + (broken - last) / 2;
    if (within_rules(w, p, mid, top)) {
      last = mid + 1;
    } else {
      broken = mid;
    }
  }
  if (last == first) return first;
  const auto rest = static_cast<int64_t>(w.width(p, n));
  const int64_t even =
      rest / std::max({ceil_div(rest, CUE_CHARS), ceil_div(w.share_ms(p, n), CUE_MAX_MS), int64_t{2}});
  // The nearest cut after a sentence end, after a comma and of any kind, found in one pass.
  struct Nearest {
    std::optional<size_t> cut;
    int64_t distance = 0;
    void offer(size_t q, int64_t d) {
      if (!cut || d < distance) std::tie(cut, distance) = std::pair(q, d);
    }
  };
  Nearest sentence, clause, any;
  for (size_t q = first; q < last; ++q) {
    const auto width = static_cast<int64_t>(w.width(p, q));
    const int64_t distance = width > even ? width - even : even - width;
    any.offer(q, distance);
    if (3 * width < even) continue;  // a pause counts where its cue holds a third of the even share
    if (w[q - 1].after == Pause::Sentence) sentence.offer(q, distance);
    if (w[q - 1].after == Pause::Clause) clause.offer(q, distance);
  }
  return sentence.cut ? *sentence.cut : clause.cut ? *clause.cut : *any.cut;
}

// Appends the text of tokens [a, b), laid out so, on one line or two; the characters it shows.
size_t put_cue_text(std::string& texts, const SegmentWords& w, size_t a, size_t b, const Layout& layout) {
  const size_t at = texts.size();
  // The size passed to the operation is not used: some libraries pass the grown capacity there.
  // Room for 4 bytes a character, as many as UTF-8 takes.
  texts.resize_and_overwrite(at + 4 * w.width(a, b), [&](char* data, size_t) {
    char* end = data + at;
    if (!layout.line_break) {  // one line (a cue is cut so that it fits two)
      end = w.write(end, a, b);
    } else {
      end = w.write(end, a, *layout.line_break);
      *end++ = '\n';
      end = w.write(end, *layout.line_break, b);
    }
    return static_cast<size_t>(end - data);
  });
  return w.width(a, b) - (layout.line_break ? 1 : 0);
}

// The display name, ill-formed UTF-8 repaired, with its white space made single blanks; none when
// nothing is left.
std::optional<std::string> cue_name(std::optional<std::string_view> shown) {
  const std::string name = shown ? util::utf8_lossy(*shown) : std::string();
  const auto words = util::split_whitespace(name);
  if (words.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(words, " "));
}

// The bytes of text's first `chars` characters.
size_t bytes_of_chars(std::string_view text, size_t chars) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size() && seen < chars; ++seen) (void)util::next_char(text, at);
  return at;
}

// "Name:" as the words that begin a cue, each within a line: a longer word keeps what fits with "…".
std::vector<std::string> name_lead(const std::string& name) {
  std::vector<std::string> lead;
  for (const auto word : util::split_whitespace(name)) lead.emplace_back(word);
  lead.back().push_back(':');
  for (std::string& word : lead) {
    if (util::char_count(word) <= CUE_LINE_CHARS) continue;
    const bool named_last = word.ends_with(':');
    word.resize(bytes_of_chars(word, CUE_LINE_CHARS - (named_last ? 2 : 1)));
    word.append(named_last ? "…:" : "…");
  }
  return lead;
}

bool in_time_order(const std::vector<storage::Segment>& segments) {
  return std::ranges::is_sorted(segments, {}, &storage::Segment::start_ms);
}

std::vector<const storage::Segment*> time_order(const std::vector<storage::Segment>& segments, bool sorted) {
  std::vector<const storage::Segment*> order;
  order.reserve(segments.size());
  for (const auto& segment : segments) order.push_back(&segment);
  if (!sorted) std::ranges::stable_sort(order, {}, [](const storage::Segment* s) { return s->start_ms; });
  return order;
}

int64_t reading_ms(size_t chars) {
  return std::clamp(static_cast<int64_t>(chars) * CUE_MS_PER_CHAR, CUE_MIN_MS, CUE_MAX_MS);
}

// A speaker as the cues show it: the name and, for SRT, the words that begin a turn.
struct ShownSpeaker {
  std::optional<std::string> name;
  size_t voice = CueSheet::NO_VOICE;  // the name's place in the sheet's voices
  std::vector<std::string> lead_words;
  std::vector<Token> lead;  // views of lead_words
};

// Cuts segment after segment into cues, joining short neighbours, then places them all.
class CueBuilder {
 public:
  // `stored_order`: the segments come in the order stored, so that the speakers are numbered as they come.
  CueBuilder(const std::vector<storage::Segment>& segments, const ExportLabels& labels, SpeakerName how,
             bool stored_order)
      : labels_(labels), how_(how) {
    if (!stored_order) display_names_ = speaker_display_names(segments, labels);
    reserve(segments);
  }

  void add(const storage::Segment& segment) {
    const ShownSpeaker& speaker = shown(segment.speaker);
    const bool new_speaker = last_speaker_ != &speaker;
    const bool lead = speaker.name && how_ == SpeakerName::InText && new_speaker;
    const int64_t start_ms = std::clamp<int64_t>(segment.start_ms, 0, LATEST_MS);
    const int64_t end_ms = std::clamp<int64_t>(segment.end_ms, start_ms, LATEST_MS);
    const auto lead_tokens = lead ? std::span<const Token>(speaker.lead) : std::span<const Token>();
    next_.start(lead_tokens, end_ms - start_ms);
    if (!next_.push_words(segment.text)) {
      next_.start(lead_tokens, end_ms - start_ms);
      next_.push_words(repaired_.emplace_back(util::utf8_lossy(segment.text)));
    }
    if (next_.size() == lead_tokens.size()) return;  // no words
    const bool crowds = crowds_last_cue(start_ms);
    if (crowds) keep_last_cue_words();
    std::swap(words_, next_);
    last_cue_from_.reset();
    last_speaker_ = &speaker;
    const size_t voice = how_ == SpeakerName::AsVoice ? speaker.voice : CueSheet::NO_VOICE;
    const size_t top = longest_line_end(words_, 0);
    const Layout whole = layout_of(words_, 0, words_.size(), top);
    if (whole.one_cue && crowds && join_last_cue(speaker, voice, end_ms)) return;
    append_cues(start_ms, voice, whole, top);
    open_ = {.first_speaker = &speaker};
  }

  CueSheet finish(const ExportLabels& labels) && {
    if (cues_.empty()) {  // a file with nothing in it is one that some readers refuse
      texts_.append(labels.no_speech);
      cues_.push_back({.text_size = texts_.size()});
      reading_ms_.push_back(reading_ms(util::char_count(labels.no_speech)));
      latest_start_ms_.push_back(0);
    }
    place_cues();
    return {std::move(cues_), std::move(texts_), std::move(voices_)};
  }

 private:
  // Room enough that the cues are not copied as they grow in most transcripts: their texts take about the
  // segments' bytes, and put_cue_text asks for four bytes a character of the last one; there are about as
  // many cues as segments and one more for each two full lines of text.
  void reserve(const std::vector<storage::Segment>& segments) {
    size_t bytes = 0;
    for (const auto& segment : segments) bytes += segment.text.size();
    const size_t cues = segments.size() + bytes / CUE_CHARS;
    texts_.reserve(bytes + segments.size() * 8 + 4 * CUE_CHARS + 1024);
    cues_.reserve(cues);
    reading_ms_.reserve(cues);
    latest_start_ms_.reserve(cues);
  }

  // The segment in words_ as cues; `whole` is its layout as one cue, `whole_top` where its longest first
  // line ends.
  void append_cues(int64_t start_ms, size_t voice, const Layout& whole, size_t whole_top) {
    const size_t n = words_.size();
    for (size_t a = 0; a < n;) {
      size_t b = n;
      Layout layout = whole;
      if (a > 0 || !whole.one_cue) {
        const size_t top = a == 0 ? whole_top : longest_line_end(words_, a);
        if (a == 0 || !within_rules(words_, a, n, top)) b = next_cut(words_, a, top);
        layout = layout_of(words_, a, b, top);
      }
      const size_t text_at = texts_.size();
      const size_t chars = put_cue_text(texts_, words_, a, b, layout);
      cues_.push_back({start_ms + words_.share_ms(0, a), start_ms + words_.share_ms(0, b), text_at,
                       texts_.size() - text_at, voice});
      reading_ms_.push_back(reading_ms(chars));
      latest_start_ms_.push_back(cues_.back().end_ms);
      if (b == n) last_cue_from_ = a;
      a = b;
    }
  }

  // The last cue's words, which words_ holds until it takes the next segment's, for that one to join.
  void keep_last_cue_words() {
    if (!last_cue_from_) return;  // first_line_ holds them
    const auto words = words_.tokens(*last_cue_from_, words_.size());
    first_line_.assign(words.begin(), words.end());
  }

  // Whether a segment starting then leaves the last cue, as its speech placed it, less than its minimum.
  bool crowds_last_cue(int64_t start_ms) const {
    return !cues_.empty() && start_ms - CUE_GAP_MS - cues_.back().start_ms < CUE_MIN_MS;
  }

  // Joins the segment in words_, which makes one cue, to the last cue where it fits there whole.
  bool join_last_cue(const ShownSpeaker& speaker, size_t voice, int64_t end_ms) {
    CueSheet::Entry& cue = cues_.back();
    const auto joining = words_.tokens(0, words_.size());
    size_t chars = 0;
    if (!open_.second_speaker && open_.first_speaker == &speaker) {
      joined_.assign(first_line_, joining, std::max(cue.end_ms, end_ms) - cue.start_ms);
      const Layout layout = layout_of(joined_, 0, joined_.size());
      if (!layout.one_cue) return false;
      first_line_.insert(first_line_.end(), joining.begin(), joining.end());
      texts_.resize(cue.text_at);  // the last cue's text is the last text
      chars = put_cue_text(texts_, joined_, 0, joined_.size(), layout);
    } else {
      const bool reply = !open_.second_speaker;
      if (!reply && open_.second_speaker != &speaker) return false;  // a dialogue holds two speakers
      if (reply) second_line_.clear();
      joined_.assign(second_line_, joining, 0);
      if (!fits_dialogue(joined_) || (reply && !fits_first_dialogue_line())) return false;
      second_line_.insert(second_line_.end(), joining.begin(), joining.end());
      if (reply) {
        open_.second_speaker = &speaker;
        cue.dialogue = true;
        cue.reply_voice = voice;
      }
      texts_.resize(cue.text_at);
      chars = put_dialogue_text();
    }
    cue.text_size = texts_.size() - cue.text_at;
    cue.end_ms = std::max(cue.end_ms, end_ms);
    reading_ms_.back() = reading_ms(chars);
    return true;
  }

  static bool fits_dialogue(const SegmentWords& w) {
    return w.width(0, w.size()) + CUE_DIALOGUE_DASH.size() <= CUE_LINE_CHARS;
  }

  bool fits_first_dialogue_line() {
    joined_.assign(first_line_, {}, 0);
    return fits_dialogue(joined_);
  }

  // Appends the dialogue cue's text from its two lines; the characters it shows.
  size_t put_dialogue_text() {
    std::string& text = texts_;
    size_t chars = 0;
    for (const auto* line : {&first_line_, &second_line_}) {
      if (line == &second_line_) text.push_back('\n');
      text.append(CUE_DIALOGUE_DASH);
      chars += CUE_DIALOGUE_DASH.size();
      for (size_t i = 0; i < line->size(); ++i) {
        if (i > 0) text.push_back(' ');
        text.append((*line)[i].text);
        chars += (*line)[i].chars + (i > 0 ? 1 : 0);
      }
    }
    return chars;
  }

  const ShownSpeaker& shown(const std::optional<std::string>& label) {
    static const ShownSpeaker none;
    if (!label) return none;
    // Looked up before it is added: among a few speakers the map compares labels without hashing them.
    if (const auto found = speakers_.find(*label); found != speakers_.end()) return found->second;
    ShownSpeaker& speaker = speakers_[*label];
    speaker.name = cue_name(display_name(*label));
    if (speaker.name) {
      speaker.lead_words = name_lead(*speaker.name);
      speaker.voice = voices_.size();
      voices_.push_back(*speaker.name);
    }
    for (const auto& word : speaker.lead_words)
      speaker.lead.push_back({word, util::char_count(word), Pause::Word, false});
    return speaker;
  }

  // The label's display name (export/content.h), a label met for the first time.
  std::string display_name(std::string_view label) {
    if (display_names_) return std::string(*speaker_display_name(label, *display_names_));
    std::optional<std::string> numbered = numbered_speaker_name(label, numbered_, labels_);
    if (!numbered) return std::string(label);
    ++numbered_;
    return std::move(*numbered);
  }

  // Each cue starts with its speech, and the cue before gives way: it keeps 200 ms where the later cue's
  // first words last so long, one frame at least; then each runs on towards the time its characters take to
  // read, as far as the next cue leaves room. Until then a cue's times are those of its speech.
  void place_cues() {
    for (size_t i = 1; i < cues_.size(); ++i) {
      CueSheet::Entry& cue = cues_[i];
      const int64_t before = cues_[i - 1].start_ms;
      const int64_t giving_way =
          std::min(std::max(cue.start_ms, before + CUE_SHORTEST_MS + CUE_GAP_MS), latest_start_ms_[i]);
      cue.start_ms = std::max({cue.start_ms, giving_way, before + CUE_FRAME_MS + CUE_GAP_MS});
    }
    for (size_t i = 0; i < cues_.size(); ++i) {
      CueSheet::Entry& cue = cues_[i];
      int64_t end = cue.start_ms + std::max(std::min(cue.end_ms - cue.start_ms, CUE_MAX_MS), reading_ms_[i]);
      if (i + 1 < cues_.size()) end = std::min(end, cues_[i + 1].start_ms - CUE_GAP_MS);
      cue.end_ms = end;
    }
  }

  // The last cue, while a segment may still join it: the speakers of its lines (a dialogue cue has two).
  // A speaker is one entry of speakers_ (or the one without a label), so that speakers compare by address.
  struct OpenCue {
    const ShownSpeaker* first_speaker = nullptr;
    const ShownSpeaker* second_speaker = nullptr;
  };

  const ExportLabels& labels_;
  std::optional<SpeakerNames> display_names_;  // of segments not in the order stored, named all at once
  size_t numbered_ = 0;                        // numbered labels named so far, otherwise
  const SpeakerName how_;
  std::unordered_map<std::string_view, ShownSpeaker> speakers_;  // by label
  std::deque<std::string> repaired_;  // the texts of segments that were not UTF-8, as the cues show them
  const ShownSpeaker* last_speaker_ = nullptr;  // of the last segment with cues
  SegmentWords words_;
  SegmentWords next_;  // the words of the segment being added
  SegmentWords joined_;
  OpenCue open_;
  std::optional<size_t> last_cue_from_;  // where the last cue begins in words_, while they are its
  std::vector<Token> first_line_;        // the last cue's words, or its first line's in a dialogue
  std::vector<Token> second_line_;
  std::vector<CueSheet::Entry> cues_;
  std::string texts_;                     // the cues' texts, one after another
  std::vector<std::string> voices_;       // the speakers' names that cues show as voices
  std::vector<int64_t> reading_ms_;       // of each cue: the time its characters take, within 0.833 to 7 s
  std::vector<int64_t> latest_start_ms_;  // of each cue: the end of its first segment's words in it
};

}  // namespace

CueSheet build_cue_sheet(const std::vector<storage::Segment>& segments, const ExportLabels& labels,
                         SpeakerName names) {
  const bool sorted = in_time_order(segments);
  CueBuilder builder(segments, labels, names, sorted);
  for (const storage::Segment* segment : time_order(segments, sorted)) builder.add(*segment);
  return std::move(builder).finish(labels);
}

std::vector<Cue> build_cues(const std::vector<storage::Segment>& segments, const ExportLabels& labels,
                            SpeakerName names) {
  const CueSheet sheet = build_cue_sheet(segments, labels, names);
  auto voice = [&](size_t at) {
    const std::string* name = sheet.voice(at);
    return name ? std::optional<std::string>(*name) : std::nullopt;
  };
  std::vector<Cue> cues;
  cues.reserve(sheet.cues.size());
  for (const auto& cue : sheet.cues) {
    cues.push_back({cue.start_ms, cue.end_ms, std::string(sheet.text(cue)), voice(cue.voice), cue.dialogue,
                    voice(cue.reply_voice)});
  }
  return cues;
}

CueSheet cue_sheet(const std::vector<Cue>& cues) {
  CueSheet sheet;
  auto voice = [&](const std::optional<std::string>& name) {
    if (!name) return CueSheet::NO_VOICE;
    sheet.voices.push_back(*name);
    return sheet.voices.size() - 1;
  };
  for (const Cue& cue : cues) {
    sheet.cues.push_back({cue.start_ms, cue.end_ms, sheet.texts.size(), cue.text.size(), voice(cue.voice),
                          cue.dialogue, voice(cue.reply_voice)});
    sheet.texts.append(cue.text);
  }
  return sheet;
}

}  // namespace zaltrin::exports
