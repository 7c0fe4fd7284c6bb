#pragma once
// The prompts sent to the language model: the JSON-mode summary of a text or chunk and the merge of
// chunk summaries, the paragraph-mode retelling of a chunk and the merge of retellings. The fixed texts
// are used byte for byte; only the user's instruction, the language line, numbered lists and the
// transcript are inserted. A prompt is Russian exactly for the language "ru", English otherwise.
#include <string>
#include <string_view>
#include <vector>

#include "summarize/summary.h"

namespace zaltrin::summarize {

// The fixed texts (each ends with a line feed; the tails also begin with one).
extern const std::string_view RU_SUMMARY_RULES;  // summary instructions
extern const std::string_view EN_SUMMARY_RULES;
extern const std::string_view RU_JSON_TAIL;  // the JSON answer form, then the transcript header
extern const std::string_view EN_JSON_TAIL;
extern const std::string_view RU_MERGE_RULES;   // merge instructions with the answer form
extern const std::string_view EN_MERGE_RULES;   // merge instructions (the language line follows)
extern const std::string_view EN_MERGE_TAIL;    // the answer form and the parts header
extern const std::string_view RU_RETELL_RULES;  // paragraph mode: retelling of one chunk
extern const std::string_view EN_RETELL_RULES;
extern const std::string_view RU_PARAGRAPH_MERGE_RULES;  // paragraph mode: merge of retellings
extern const std::string_view EN_PARAGRAPH_MERGE_RULES;
// The system prompt of paragraph-mode runs (no line break).
extern const std::string_view PARAGRAPH_SYSTEM_PROMPT;
// What the paragraph prompts end with; the answer is what the program prints after its echo.
inline constexpr std::string_view END_MARKER = "<<<END>>>";

// The JSON-mode summary prompt sees at most this many characters of the text.
inline constexpr size_t SUMMARY_TEXT_MAX_CHARS = 24000;

// "Write every value in <name>, even if the transcript is in another language." for the fifteen
// two-letter codes (ru en de fr es it pt uk kk tr pl nl zh ja ko); the empty text for anything else.
std::string language_line(std::string_view language);

// Instructions, the trimmed instruction when not blank, the answer form, then the text cut to
// SUMMARY_TEXT_MAX_CHARS characters.
std::string build_summary_prompt(std::string_view text, std::string_view instruction,
                                 std::string_view language);

// The merge instructions and the chunks' summaries as a numbered list ("n. " + trimmed summary; an
// empty one keeps its number). Headlines and lists of the chunks are not used.
std::string build_merge_prompt(const std::vector<Summary>& chunks, std::string_view language);

// The retelling instruction, the instruction line, the transcript header, the whole chunk, then a line
// feed and END_MARKER.
std::string build_retell_prompt(std::string_view chunk, std::string_view instruction,
                                std::string_view language);

// The paragraph-merge instruction, the numbered retellings joined by line feeds, a line feed and
// END_MARKER.
std::string build_paragraph_merge_prompt(const std::vector<std::string>& retellings,
                                         std::string_view language);

}  // namespace zaltrin::summarize
