#pragma once
// Key-sentence pre-selection of long transcripts: the text is cut into sentences, the sentences are
// ranked as a graph joined by the cosine similarity of their TF-IDF word vectors (TextRank), sentences
// with signal words or digits are raised, and whole sentences are picked up to two fifths of the
// characters: always the first two and the last two, then anchors (numbers, signal words, names), then
// the most relevant and least redundant rest. The chosen sentences come back in text order, joined by
// one blank. Texts under 800 characters or with at most 7 sentences come back unchanged.
//
// Lengths are characters (scalar values). A pure function: no state, no failure.
#include <string>
#include <string_view>

namespace zaltrin::compress {

// Words are stemmed with the Snowball stemmer for exactly "ru" and "en"; any other language stems nothing.
std::string compress_transcript(std::string_view text, std::string_view language);

}  // namespace zaltrin::compress
