#pragma once
// The cues of the subtitle exports (SRT and WebVTT): the transcript's segments, in time order, cut into
// cues of at most two lines and timed by the usual reading rules. A segment with no text gives no cue; a
// transcript with none gives one cue of the no-speech text. export/subtitles.h writes the two formats'
// text.
//
// - A line holds at most 42 characters (Unicode scalar values), a cue at most 2 lines. A segment too long
//   for one cue (more than two lines, or two lines spoken over more than 7 s) is cut at a sentence end,
//   else after a comma, else between words, never inside a word; its time is shared among its cues in
//   proportion to their characters. A line is broken at the same kind of place, with the top line no
//   longer than the bottom one where a break of that kind allows it. A word longer than a line stands
//   alone on its line; a speaker's name breaks between its words like the text, and a word of it longer
//   than a line is shortened with "…".
// - Short neighbours share a cue: a segment that begins before the cue before it could have shown for
//   0.833 s joins that cue when it fits there whole: the same speaker's words run on, another speaker's
//   make a dialogue cue, one line each, each line begun by "- ". A dialogue cue holds two speakers.
// - A cue lasts at least 0.833 s and at most 7 s, and long enough to show its characters at 20 a second,
//   where the speech allows it: it runs on into the pause after it, but never closer than 80 ms (two
//   frames at 25 fps) to the next cue. No cue starts after its words are spoken: it starts with its
//   speech, and the cue before gives way, keeping 200 ms where the later cue's words last that long and
//   what time there is otherwise. Cues never overlap, and each shows for one frame (40 ms) at least, so
//   that only speech crowded closer than that (segments stored at one instant) moves a cue later.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/labels.h"
#include "storage/transcripts/segment.h"

namespace zaltrin::exports {

inline constexpr size_t CUE_LINE_CHARS = 42;
inline constexpr size_t CUE_MAX_LINES = 2;
inline constexpr int64_t CUE_MIN_MS = 833;
inline constexpr int64_t CUE_MAX_MS = 7000;
inline constexpr int64_t CUE_MS_PER_CHAR = 50;   // 20 characters a second
inline constexpr int64_t CUE_GAP_MS = 80;        // two frames at 25 fps
inline constexpr int64_t CUE_SHORTEST_MS = 200;  // kept by the cue before a later one, where it can be
inline constexpr int64_t CUE_FRAME_MS = 40;      // one frame at 25 fps

// Where the speaker's name goes.
enum class SpeakerName {
  InText,   // "Name: " begins the first cue after each change of speaker (SRT)
  AsVoice,  // every cue of a speaker carries the name beside its text (WebVTT)
};

// What begins each line of a dialogue cue.
inline constexpr std::string_view CUE_DIALOGUE_DASH = "- ";

struct Cue {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::string text;                        // one line, or two joined by a line feed, as shown
  std::optional<std::string> voice;        // SpeakerName::AsVoice: the speaker's display name
  bool dialogue = false;                   // two speakers' lines, each begun by CUE_DIALOGUE_DASH
  std::optional<std::string> reply_voice;  // a dialogue cue's: the second line's speaker (voice: the first's)

  bool operator==(const Cue&) const = default;
};

// The cues as the subtitle writers read them: each cue's text a stretch of one string and its voices
// places in `voices`, so that the cues of a long transcript take a few allocations, not one each.
struct CueSheet {
  static constexpr size_t NO_VOICE = SIZE_MAX;

  struct Entry {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    size_t text_at = 0;  // in texts
    size_t text_size = 0;
    size_t voice = NO_VOICE;  // in voices
    bool dialogue = false;
    size_t reply_voice = NO_VOICE;
  };

  std::vector<Entry> cues;
  std::string texts;
  std::vector<std::string> voices;

  std::string_view text(const Entry& cue) const {
    return std::string_view(texts).substr(cue.text_at, cue.text_size);
  }
  // None for NO_VOICE.
  const std::string* voice(size_t at) const { return at == NO_VOICE ? nullptr : &voices[at]; }
};

// The speakers' names are their export display names (export/content.h) with runs of white space made one
// blank; a segment without a label, or whose name is empty, gives cues without a name.
CueSheet build_cue_sheet(const std::vector<storage::Segment>& segments, const ExportLabels& labels,
                         SpeakerName names);

// The same cues one by one.
std::vector<Cue> build_cues(const std::vector<storage::Segment>& segments, const ExportLabels& labels,
                            SpeakerName names);

// The cues as a sheet (the writers' form of cues made elsewhere).
CueSheet cue_sheet(const std::vector<Cue>& cues);

}  // namespace zaltrin::exports
