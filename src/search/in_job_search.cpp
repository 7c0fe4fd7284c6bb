/*
 * Finds the segments of one transcript that hold every query word, and separately collects the
 * values that the archive filter offers. For the search, word_hits_in_job loads and parses the
 * transcript, picks the stemmer from its language and hands both to find_word_hits, which turns
 * the query into needles and tests each segment's words against them. For the filter,
 * load_search_facets runs fixed statements through distinct_strings; the folders are then derived
 * here from the source paths. Nothing is kept between calls.
 */
#include "search/in_job_search.h"

#include <algorithm>
#include <optional>

#include "search/index.h"
#include "search/query.h"
#include "search/segments_reader.h"
#include "storage/db/row_reader.h"
#include "storage/files/long_path.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::search {
namespace {

using storage::Database;
using storage::DbResult;
using util::Json;

constexpr std::string_view kSpeakers =
    "SELECT DISTINCT speaker FROM chunks WHERE speaker IS NOT NULL AND speaker <> '' ORDER BY speaker";
constexpr std::string_view kLanguages =
    "SELECT DISTINCT language FROM transcripts WHERE language IS NOT NULL AND language <> '' "
    "ORDER BY language";
constexpr std::string_view kNoteColors =
    "SELECT DISTINCT note_color FROM jobs WHERE note_color IS NOT NULL AND note_color <> '' "
    "ORDER BY note_color";
// Different paths can share a folder, so DISTINCT does not yet make the folders unique;
// finished_folders removes repeats and sorts, which is why no order is asked for here.
constexpr std::string_view kSourcePaths =
    "SELECT DISTINCT source_path FROM jobs WHERE status NOT IN ('queued', 'running')";

// One query word to find: its lower-case form and, when it differs and is not empty, its stem.
using Needle = std::vector<std::string>;

std::vector<Needle> needles_of(std::string_view query, StemmerCode stemmer) {
  std::vector<Needle> needles;
  for (const std::string& word : query_words(parse_query_terms(query))) {
    Needle forms{word};
    if (stemmer != NO_STEMMER) {
      std::string stem = stem_word(word, stemmer);
      // An empty stem must stay out: words_of keeps empty stems of text words, and an empty form
      // would match each of them.
      if (!stem.empty() && stem != word) forms.push_back(std::move(stem));
    }
    // The word itself comes first in its forms, so only a repeated word is dropped; two words that
    // share a stem stay two needles.
    if (std::find(needles.begin(), needles.end(), forms) == needles.end())
      needles.push_back(std::move(forms));
  }
  return needles;
}

// A word of a segment: as written, lower-cased, and stemmed when there is a stemmer.
struct TextWord {
  // A view, valid only while the text it points into lives; collect_matches copies it into the
  // found words.
  std::string_view written;
  std::string lower;
  std::optional<std::string> stem;
};

std::vector<TextWord> words_of(std::string_view text, StemmerCode stemmer) {
  std::vector<TextWord> words;
  WordSplitter splitter(text);
  while (auto word = splitter.next()) {
    TextWord entry{*word, util::to_lower_unicode(*word), std::nullopt};
    if (stemmer != NO_STEMMER) entry.stem = stem_word(entry.lower, stemmer);
    words.push_back(std::move(entry));
  }
  return words;
}

// Folds A to Z only and compares other bytes as they are: "Rec" and "rec" count as one written
// form, "Über" and "über" as two.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Any form may meet either side. If the stemmer gives "run" for "running" and "runs", the needle
// {"running", "run"} matches the text word "runs" by its stem and "run" by its lower-case form.
bool matches(const TextWord& word, const Needle& needle) {
  return std::any_of(needle.begin(), needle.end(), [&](const std::string& form) {
    return word.lower == form || (word.stem && *word.stem == form);
  });
}

// Appends the words of the segment that match the needle; answers whether any did.
bool collect_matches(const std::vector<TextWord>& words, const Needle& needle,
                     std::vector<std::string>& found) {
  bool any = false;
  for (const TextWord& word : words) {
    if (!matches(word, needle)) continue;
    // Set before the check for known words, because a word already found for an earlier needle
    // still satisfies this one: a single "runs" can answer both "run" and "running" and is listed
    // once.
    any = true;
    const bool known = std::any_of(found.begin(), found.end(), [&](const std::string& earlier) {
      return equal_ignoring_ascii_case(earlier, word.written);
    });
    if (!known) found.emplace_back(word.written);
  }
  return any;
}

Json string_array(const std::vector<std::string>& values) {
  Json out = Json::array();
  for (const std::string& value : values) out.push_back(value);
  return out;
}

// The parent folders of the source paths of finished recordings, written with '\', sorted by bytes.
DbResult<std::vector<std::string>> finished_folders(Database& db) {
  auto paths = distinct_strings(db, kSourcePaths);
  if (!paths) return paths;
  std::vector<std::string> folders;
  for (const std::string& path : *paths) {
    const std::optional<std::string_view> parent = storage::parent_of(path);
    if (!parent || parent->empty()) continue;
    std::string folder(*parent);
    // Done before the comparison, so that "C:/Rec" and "C:\Rec" give one folder. Letter case is
    // left alone, so "C:\rec" would be another.
    std::replace(folder.begin(), folder.end(), '/', '\\');
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

}  // namespace

Json word_hits_to_json(const std::vector<WordHit>& hits) {
  Json out = Json::array();
  for (const WordHit& hit : hits) {
    Json item = Json::object();
    item["startMs"] = hit.start_ms;
    item["endMs"] = hit.end_ms;
    item["words"] = string_array(hit.words);
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<WordHit> find_word_hits(const std::vector<storage::Segment>& segments, std::string_view query,
                                    StemmerCode stemmer) {
  std::vector<WordHit> hits;
  const std::vector<Needle> needles = needles_of(query, stemmer);
  // Without this return, all_of over no needles would be true and every segment would become a hit
  // without words.
  if (needles.empty()) return hits;
  for (const storage::Segment& segment : segments) {
    const std::vector<TextWord> words = words_of(segment.text, stemmer);
    std::vector<std::string> found;
    // Stops at the first needle that matches nothing. The words gathered until then are dropped
    // with the segment's own list, so they never reach a hit. In a hit the words stand in the
    // order of the needles, and for each needle in text order.
    const bool all = std::all_of(needles.begin(), needles.end(),
                                 [&](const Needle& needle) { return collect_matches(words, needle, found); });
    if (all) hits.push_back({segment.start_ms, segment.end_ms, std::move(found)});
  }
  return hits;
}

DbResult<std::vector<WordHit>> word_hits_in_job(Database& db, std::string_view job_id,
                                                std::string_view query) {
  ZTRY(transcript, load_transcript(db, job_id));
  if (!transcript) return std::vector<WordHit>{};
  auto segments = parse_segments((transcript)->segments_json);
  if (!segments) return std::vector<WordHit>{};
  // The same choice that text_stem makes for the index, so both searches stem a transcript by the
  // same language.
  const StemmerCode stemmer = stemmer_for_language((transcript)->language.value_or(""));
  return find_word_hits(*segments, query, stemmer);
}

DbResult<std::vector<std::string>> distinct_strings(Database& db, std::string_view sql) {
  ZTRY(stmt, db.prepare(sql));
  std::vector<std::string> values;
  while (true) {
    auto row = stmt.step();
    if (!row || !*row) break;
    std::optional<std::string> value;
    // Each row gets its own reader, so a value that cannot be read is left out without affecting
    // the rows after it.
    storage::RowReader in(stmt);
    in.opt_text(0, value);
    if (!in.error() && value) values.push_back(std::move(*value));
  }
  return values;
}

Json search_facets_to_json(const SearchFacets& facets) {
  Json out = Json::object();
  out["speakers"] = string_array(facets.speakers);
  out["folders"] = string_array(facets.folders);
  out["languages"] = string_array(facets.languages);
  out["noteColors"] = string_array(facets.note_colors);
  return out;
}

DbResult<SearchFacets> load_search_facets(Database& db) {
  SearchFacets facets;
  ZTRY(speakers, distinct_strings(db, kSpeakers));
  ZTRY(languages, distinct_strings(db, kLanguages));
  ZTRY(colors, distinct_strings(db, kNoteColors));
  ZTRY(folders, finished_folders(db));
  // The values follow the field order of SearchFacets, not the order of reading: folders are read
  // last but stand second. All four lists have the same type, so the compiler would accept a
  // swapped pair.
  return SearchFacets{std::move(speakers), std::move(folders), std::move(languages), std::move(colors)};
}

}  // namespace zaltrin::search
