#pragma once
// Lays the diarizer's speaker turns over a transcript: speakers by largest overlap, or segments rebuilt
// from word timings so that none spans a change of speaker; speakers that hardly speak folded into the
// main one; labels renumbered speaker_00, speaker_01, ... in order of first appearance.
#include <vector>

#include "asr/asr_types.h"
#include "storage/transcripts/segment.h"

namespace zaltrin::diarize {

// Each segment takes the label of the turn that overlaps it most (the first such turn on a tie); a
// segment that no turn overlaps keeps its speaker.
void assign_speakers_by_overlap(std::vector<storage::Segment>& segments,
                                const std::vector<asr::DiarizationTurn>& turns);

// New segments from the words: a word joins the current segment when it has the same speaker, starts at
// most 600 ms after the segment's end and keeps the segment within 15000 ms. A word that no turn overlaps
// keeps the running speaker across a gap of up to 1500 ms (not past 1500 ms after the last turn).
std::vector<storage::Segment> words_to_speaker_segments(const std::vector<asr::WordTiming>& words,
                                                        const std::vector<asr::DiarizationTurn>& turns);

// Speakers with less than 2000 ms of segment time become the speaker with the most time.
void merge_small_clusters(std::vector<storage::Segment>& segments);

// Labels beginning with "speaker_" become speaker_00, speaker_01, ... in order of first appearance;
// other labels (names the user gave) stay. Applying it twice changes nothing more.
void renumber_speakers(std::vector<storage::Segment>& segments);

}  // namespace zaltrin::diarize
