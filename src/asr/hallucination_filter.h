#pragma once
// Removes what Whisper tends to invent on silence and at the end of a recording: subtitle credits,
// closing phrases of videos and captions of sounds (all Russian).
#include <vector>

#include "storage/segment.h"

namespace zaltrin::asr {

// Credits go wherever they are; editor lines (at most 160 characters), closing phrases and sound captions
// (at most 60 characters) only among the last 8 segments as passed in. Texts are compared trimmed and
// lower-cased; captions must match whole, punctuation included.
void filter_hallucinations(std::vector<storage::Segment>& segments);

}  // namespace zaltrin::asr
