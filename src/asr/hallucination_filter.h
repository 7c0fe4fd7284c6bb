#pragma once
// Removes what Whisper tends to invent on silence and at the end of a recording: subtitle credits,
// closing phrases of videos and captions of sounds (all Russian).
#include <string_view>
#include <vector>

#include "storage/transcripts/segment.h"

namespace zaltrin::asr {

// Credits go wherever they are; editor lines (at most 160 characters), closing phrases and sound captions
// (at most 60 characters) only among the last 8 segments as passed in. Texts are compared trimmed and
// lower-cased; captions must match whole, punctuation included.
void filter_hallucinations(std::vector<storage::Segment>& segments);

// Whether a segment's text goes wherever it stands (a credit), the one rule that needs no knowledge of
// where the transcript ends: the live text of a running recognition hides such segments.
bool is_hallucination_anywhere(std::string_view text);

}  // namespace zaltrin::asr
