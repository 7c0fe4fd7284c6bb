#pragma once
// What the language-model program prints, turned into what a summary can use: the clean retelling of
// a paragraph-mode run, the Summary record found in a JSON-mode run (with lenient field readers as a
// fallback), and the normalisation every produced Summary goes through.
//
// White space here is Unicode White_Space; upper case is the Uppercase property.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "summarize/summary.h"

namespace zaltrin::summarize {

inline constexpr const char* BAD_OUTPUT = "bad_output";

// Drops the program's statistics (from "[ Prompt:") and its echo (up to the last "(truncated)", or else
// the last "<<<END>>>"), stops at a line "Exiting..." or ">", drops leading blank lines, right-trims
// every line and trims the whole.
std::string clean_llama_output(std::string_view raw);

// Puts each numbered item ("1. Upper…", "12) Upper…" after white space, not at the very start) into a
// paragraph of its own; runs of three or more line feeds become two; the result is trimmed.
std::string break_numbered_items(std::string_view text);

// The Summary in the output: every span from a "{" to a later "}", tried from the last "{" and the last
// "}" backwards, that reads as a record with a headline, a summary or a key point after normalising;
// otherwise the fields read leniently from the whole text; "bad_output" when that finds nothing either.
[[nodiscard]] std::expected<Summary, std::string> parse_summary_output(std::string_view raw);

// The string after the first "key" and the ":" after it, up to the next unescaped quotation mark (\n,
// \r, \t; any other escaped character stands for itself), trimmed; none when absent or blank.
std::optional<std::string> extract_string_field(std::string_view text, std::string_view key);

// The quoted items between the first "[" after the first "key" and the next "]" (\n and \t; any other
// escaped character stands for itself), trimmed, blank ones and an unterminated last one dropped.
std::vector<std::string> extract_list_field(std::string_view text, std::string_view key);

// Removes blank items and items equal to an earlier one after trimming and lower-casing; keeps order
// and the kept items unchanged.
void dedupe_items(std::vector<std::string>& items);

// Dedupes key points and follow-ups, merges people whose name words contain one another (the longer
// name stays), drops people without a letter or digit, and lays the summary out as paragraphs of two
// sentences unless it already has a blank line. The headline stays.
void normalize_summary(Summary& summary);

}  // namespace zaltrin::summarize
