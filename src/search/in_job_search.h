#pragma once
// Word search inside one transcript, and the values the archive search filter can take.
//
// The in-job search walks the transcript's segments (not the chunk index) and answers the segments in
// which every query word occurs as a whole word, with the words as they are written there, so that the
// transcript view can jump to them and mark them. A query word matches a word of the text when their
// lower-case forms are equal, or, when the transcript's language has a stemmer, when the text word or
// its stem equals the query word's stem.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/stem.h"
#include "storage/db/database.h"
#include "storage/transcripts/segment.h"
#include "util/json_reader.h"

namespace zaltrin::search {

// One matching segment; JSON keys startMs, endMs, words.
struct WordHit {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::vector<std::string> words;  // as written in the text, first of each ASCII-case-insensitive kind

  bool operator==(const WordHit&) const = default;
};

util::Json word_hits_to_json(const std::vector<WordHit>& hits);

// The segments of a transcript in which every query word occurs, in segment order. A query without a
// word of two characters or more finds nothing.
std::vector<WordHit> find_word_hits(const std::vector<storage::Segment>& segments, std::string_view query,
                                    StemmerCode stemmer);

// The in-job search on a stored transcript: no transcript, or one that does not parse, gives no hits;
// a database error of reading it is returned.
[[nodiscard]] storage::DbResult<std::vector<WordHit>> word_hits_in_job(storage::Database& db,
                                                                       std::string_view job_id,
                                                                       std::string_view query);

// The values of a one-column query as texts, in row order; NULL and unreadable values are passed over
// and a failing step ends the rows. Fails only when the statement cannot be prepared.
[[nodiscard]] storage::DbResult<std::vector<std::string>> distinct_strings(storage::Database& db,
                                                                           std::string_view sql);

// What the archive search filter can choose from; JSON keys speakers, folders, languages, noteColors.
struct SearchFacets {
  std::vector<std::string> speakers;     // non-empty chunk speakers
  std::vector<std::string> folders;      // parent folders of finished recordings, written with '\'
  std::vector<std::string> languages;    // non-empty transcript languages
  std::vector<std::string> note_colors;  // non-empty job note colours

  bool operator==(const SearchFacets&) const = default;
};

util::Json search_facets_to_json(const SearchFacets& facets);

// Each list sorted by bytes, without repeats. The first statement that cannot be prepared ends the
// call with its error.
[[nodiscard]] storage::DbResult<SearchFacets> load_search_facets(storage::Database& db);

}  // namespace zaltrin::search
