#pragma once
// The chunks of a transcript as the search keeps them: consecutive segments of one speaker, at most 2000
// characters unless one segment is longer, no pause of more than 2000 ms inside, each with its text as
// the full-text index sees it. Made from the segments alone, before anything is written
// (search/index.h writes them).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/transcripts/segment.h"

namespace zaltrin::search {

inline constexpr size_t CHUNK_MAX_CHARS = 2000;
inline constexpr int64_t CHUNK_MAX_GAP_MS = 2000;
// The version of the chunking rules that the stored chunks follow (settings key search_chunk_version).
inline constexpr std::string_view SEARCH_CHUNK_VERSION = "1";

struct Chunk {
  std::string text;  // trimmed segment texts joined with one blank
  std::optional<std::string> speaker;
  int64_t start_ms = 0;
  int64_t end_ms = 0;

  bool operator==(const Chunk&) const = default;
};

// Whether a chunk that holds a segment of `speaker` ending at `end_ms` last ends before `next` whatever
// its length: another speaker, or a pause of more than CHUNK_MAX_GAP_MS. The chunks from such a segment
// on are the same whatever comes before it.
bool ends_chunk(const std::optional<std::string>& speaker, int64_t end_ms, const storage::Segment& next);

// Cuts segments into chunks (segments with blank text are skipped entirely).
std::vector<Chunk> build_chunks(const std::vector<storage::Segment>& segments);

// A chunk's text as the full-text index sees it: the lower-case words and, when the transcript's
// language has a stemmer and stemming changes anything, a blank and the stemmed words after them.
std::string text_stem(std::string_view text, std::optional<std::string_view> language);

// A job's chunks and the text the full-text index sees of each, made from its transcript's segments
// and language before anything is written.
struct JobIndex {
  std::vector<Chunk> chunks;
  std::vector<std::string> stems;  // text_stem of each chunk
};

JobIndex build_job_index(const std::vector<storage::Segment>& segments,
                         std::optional<std::string_view> language);
JobIndex build_job_index_from_chunks(std::vector<Chunk> chunks, std::optional<std::string_view> language);

}  // namespace zaltrin::search
