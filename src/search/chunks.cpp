/*
 * Cuts a transcript's segments into chunks and makes for each the text that the full-text index
 * sees, without touching the database. build_job_index runs both steps: build_chunks cuts, then
 * build_job_index_from_chunks calls text_stem on each chunk. The second step also stands alone, so
 * that an update can stem just the chunks that changed.
 */
#include "search/chunks.h"

#include "search/stem.h"
#include "util/unicode_text.h"

namespace zaltrin::search {

bool ends_chunk(const std::optional<std::string>& speaker, int64_t end_ms, const storage::Segment& next) {
  if (speaker != next.speaker) return true;
  // Signed gap; an overlap gives a negative gap and never splits. Saturating keeps extreme stored times
  // from overflowing.
  int64_t gap = 0;
  // After an overflow the difference is unusable, so the order of the two times decides: a later
  // start is a huge pause and splits, an earlier one is an overlap and does not.
  const bool gap_overflow = __builtin_sub_overflow(next.start_ms, end_ms, &gap);
  return gap_overflow ? next.start_ms > end_ms : gap > CHUNK_MAX_GAP_MS;
}

std::vector<Chunk> build_chunks(const std::vector<storage::Segment>& segments) {
  std::vector<Chunk> chunks;
  std::optional<Chunk> current;
  size_t current_chars = 0;
  for (const auto& segment : segments) {
    const std::string_view text = util::trim_unicode(segment.text);
    if (text.empty()) continue;
    const size_t chars = util::char_count(text);
    if (current) {
      // The 1 is the joining blank: 1500 characters still take a segment of 499 (2000 in all),
      // while one of 500 makes 2001 and opens a new chunk.
      const bool too_long = current_chars + 1 + chars > CHUNK_MAX_CHARS;
      if (!too_long && !ends_chunk(current->speaker, current->end_ms, segment)) {
        current->text.push_back(' ');
        current->text.append(text);
        current_chars += 1 + chars;
        current->end_ms = segment.end_ms;
        continue;
      }
      chunks.push_back(std::move(*current));
    }
    current = Chunk{std::string(text), segment.speaker, segment.start_ms, segment.end_ms};
    current_chars = chars;
  }
  if (current) chunks.push_back(std::move(*current));
  return chunks;
}

std::string text_stem(std::string_view text, std::optional<std::string_view> language) {
  const StemmerCode code = stemmer_for_language(language.value_or(std::string_view{}));
  if (code == NO_STEMMER) return stem_text(text, NO_STEMMER);
  std::string plain;
  std::string stemmed;
  stem_text_both(text, code, plain, stemmed);
  if (stemmed.empty() || stemmed == plain) return plain;
  plain.reserve(plain.size() + 1 + stemmed.size());
  plain.push_back(' ');
  plain.append(stemmed);
  return plain;
}

JobIndex build_job_index_from_chunks(std::vector<Chunk> chunks, std::optional<std::string_view> language) {
  JobIndex index{std::move(chunks), {}};
  index.stems.reserve(index.chunks.size());
  // Keeps stems[i] the text of chunks[i]; the insert reads both lists by the same place.
  for (const auto& chunk : index.chunks) index.stems.push_back(text_stem(chunk.text, language));
  return index;
}

JobIndex build_job_index(const std::vector<storage::Segment>& segments,
                         std::optional<std::string_view> language) {
  return build_job_index_from_chunks(build_chunks(segments), language);
}

}  // namespace zaltrin::search
