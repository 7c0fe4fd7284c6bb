#include "summarize/output_cleanup.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "search/stem.h"
#include "util/unicode_text.h"

namespace zaltrin::summarize {
namespace {

constexpr std::string_view STATS_MARKER = "[ Prompt:";
constexpr std::string_view TRUNCATED_MARKER = "(truncated)";
constexpr std::string_view END_MARKER_TEXT = "<<<END>>>";

bool is_upper(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

// The text after the last occurrence of the marker; none when it does not occur.
std::optional<std::string_view> after_last(std::string_view text, std::string_view marker) {
  const size_t at = text.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + marker.size());
}

// ---- numbered items ---------------------------------------------------------------------------------

struct Char {
  char32_t c;
  size_t begin;
  size_t end;
};

std::vector<Char> chars_of(std::string_view text) {
  std::vector<Char> chars;
  for (size_t pos = 0; pos < text.size();) {
    const size_t begin = pos;
    const char32_t c = util::next_char(text, pos);
    chars.push_back({c, begin, pos});
  }
  return chars;
}

// Whether a numbered item starts at chars[i]: after white space, one or two digits, "." or ")", maybe
// white space, then an upper-case letter.
bool starts_numbered_item(const std::vector<Char>& chars, size_t i) {
  if (i == 0 || !is_ascii_digit(chars[i].c) || !util::is_white_space(chars[i - 1].c)) return false;
  size_t end = i;
  while (end < chars.size() && is_ascii_digit(chars[end].c)) ++end;
  if (end - i > 2 || end == chars.size() || (chars[end].c != U'.' && chars[end].c != U')')) return false;
  size_t next = end + 1;
  while (next < chars.size() && util::is_white_space(chars[next].c)) ++next;
  return next < chars.size() && is_upper(chars[next].c);
}

// Makes the output end with a blank line: blanks and tabs at its end go, then line feeds are added.
void end_with_blank_line(std::string& out) {
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  if (out.ends_with("\n\n")) return;
  out += out.ends_with('\n') ? "\n" : "\n\n";
}

std::string collapse_line_feeds(std::string_view text) {
  std::string out;
  size_t run = 0;
  for (const char c : text) {
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) out += c;
  }
  return out;
}

// ---- lenient field readers ------------------------------------------------------------------------------

// Position just after the first quoted key; none when the key does not occur.
std::optional<size_t> after_quoted_key(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const size_t at = text.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  return at + quoted.size();
}

char unescape_string_char(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return c;
  }
}

char unescape_list_char(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    default:
      return c;
  }
}

// ---- people
// -------------------------------------------------------------------------------------------------

using WordSet = std::set<std::string>;

// The non-empty pieces of the lower-cased name between characters that are neither letters nor digits.
WordSet name_words(std::string_view name) {
  const std::string lower = util::to_lower_unicode(name);
  WordSet words;
  std::string word;
  for (size_t pos = 0; pos < lower.size();) {
    const size_t begin = pos;
    const char32_t c = util::next_char(lower, pos);
    if (search::is_word_char(c)) {
      word.append(lower, begin, pos - begin);
    } else if (!word.empty()) {
      words.insert(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.insert(std::move(word));
  return words;
}

bool contains_all(const WordSet& outer, const WordSet& inner) {
  return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

std::vector<std::string> merge_people(const std::vector<std::string>& people) {
  struct Entry {
    std::string name;
    WordSet words;
  };
  std::vector<Entry> entries;
  for (const auto& person : people) {
    std::string name(util::trim_unicode(person));
    WordSet words = name_words(name);
    if (words.empty()) continue;
    auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
      return contains_all(words, entry.words) || contains_all(entry.words, words);
    });
    if (same == entries.end()) {
      entries.push_back({std::move(name), std::move(words)});
    } else if (same->name.size() < name.size()) {
      *same = {std::move(name), std::move(words)};
    }
  }
  std::vector<std::string> names;
  for (auto& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

// ---- summary layout -------------------------------------------------------------------------------------

// Sentences end at ".", "!" or "?" followed by one blank and an upper-case letter.
std::vector<std::string> split_sentences(std::string_view text) {
  const std::vector<Char> chars = chars_of(text);
  std::vector<std::string> sentences;
  std::string current;
  for (size_t i = 0; i < chars.size(); ++i) {
    current.append(text.substr(chars[i].begin, chars[i].end - chars[i].begin));
    const char32_t c = chars[i].c;
    const bool terminator = c == U'.' || c == U'!' || c == U'?';
    if (terminator && i + 2 < chars.size() && chars[i + 1].c == U' ' && is_upper(chars[i + 2].c)) {
      sentences.emplace_back(util::trim_unicode(current));
      current.clear();
      ++i;  // the blank belongs to neither sentence
    }
  }
  if (const std::string_view rest = util::trim_unicode(current); !rest.empty()) sentences.emplace_back(rest);
  return sentences;
}

std::string lay_out_summary(std::string_view summary) {
  const std::string_view text = util::trim_unicode(summary);
  if (text.empty()) return {};
  if (text.find("\n\n") != std::string_view::npos) return std::string(text);
  const std::vector<std::string> sentences = split_sentences(text);
  std::string out;
  for (size_t i = 0; i < sentences.size(); ++i) {
    if (i > 0) out += i % 2 == 1 ? " " : "\n\n";
    out += sentences[i];
  }
  return out;
}

bool has_content(const Summary& summary) {
  return !util::trim_unicode(summary.headline).empty() || !util::trim_unicode(summary.summary).empty() ||
         !summary.key_points.empty();
}

constexpr size_t NO_BRACE = std::string_view::npos;

// For each position, the first "}" that a count of braces starting there outside a JSON string does not
// match (a backslash in a string takes the next byte with it), or NO_BRACE; so ends[p + 1] is the "}"
// that closes a "{" at p. One pass from the end, beside the same for counts that start in a string.
std::vector<size_t> unmatched_closes(std::string_view raw) {
  const size_t n = raw.size();
  std::vector<size_t> ends(n + 1, NO_BRACE);
  std::vector<size_t> in_string(n + 2, NO_BRACE);
  for (size_t p = n; p-- > 0;) {
    const char c = raw[p];
    if (c == '}') {
      ends[p] = p;
    } else if (c == '{') {
      ends[p] = ends[p + 1] == NO_BRACE ? NO_BRACE : ends[ends[p + 1] + 1];
    } else if (c == '"') {
      ends[p] = in_string[p + 1];
    } else {
      ends[p] = ends[p + 1];
    }
    if (c == '"') {
      in_string[p] = ends[p + 1];
    } else if (c == '\\') {
      in_string[p] = in_string[p + 2];
    } else {
      in_string[p] = in_string[p + 1];
    }
  }
  return ends;
}

// The first span, the last "{" first and for each the last "}" first, that reads as a Summary with
// content. Only the span from a "{" to the "}" that closes it can read: the object read from the "{"
// ends at that brace and only white space may follow it, so no other span is read.
std::optional<Summary> first_json_span(std::string_view raw) {
  const std::vector<size_t> ends = unmatched_closes(raw);
  for (size_t open = raw.size(); open-- > 0;) {
    const size_t close = ends[open + 1];
    if (raw[open] != '{' || close == NO_BRACE) continue;
    auto summary = deserialize_summary(raw.substr(open, close - open + 1));
    if (!summary) continue;
    normalize_summary(*summary);
    if (has_content(*summary)) return std::move(*summary);
  }
  return std::nullopt;
}

}  // namespace

std::string clean_llama_output(std::string_view raw) {
  std::string_view text = raw;
  if (const size_t at = text.find(STATS_MARKER); at != std::string_view::npos) text = text.substr(0, at);
  if (auto rest = after_last(text, TRUNCATED_MARKER)) {
    text = *rest;
  } else if (auto after_end = after_last(text, END_MARKER_TEXT)) {
    text = *after_end;
  }
  std::string out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string_view right_trimmed = util::trim_end_unicode(line);
    if (right_trimmed == "Exiting...") break;
    const std::string_view trimmed = util::trim_unicode(line);
    if (trimmed == ">") break;
    if (trimmed.empty() && out.empty()) continue;
    if (!out.empty()) out += '\n';
    out += right_trimmed;
  }
  return std::string(util::trim_unicode(out));
}

std::string break_numbered_items(std::string_view text) {
  const std::vector<Char> chars = chars_of(text);
  std::string out;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (starts_numbered_item(chars, i)) end_with_blank_line(out);
    out.append(text.substr(chars[i].begin, chars[i].end - chars[i].begin));
  }
  return std::string(util::trim_unicode(collapse_line_feeds(out)));
}

std::expected<Summary, std::string> parse_summary_output(std::string_view raw) {
  if (auto found = first_json_span(raw)) return std::move(*found);
  Summary lenient;
  lenient.headline = extract_string_field(raw, "headline").value_or("");
  lenient.summary = extract_string_field(raw, "summary").value_or("");
  lenient.key_points = extract_list_field(raw, "key_points");
  lenient.people = extract_list_field(raw, "people");
  lenient.follow_ups = extract_list_field(raw, "follow_ups");
  if (lenient == Summary{}) return std::unexpected(BAD_OUTPUT);
  normalize_summary(lenient);
  return lenient;
}

std::optional<std::string> extract_string_field(std::string_view text, std::string_view key) {
  const auto after_key = after_quoted_key(text, key);
  if (!after_key) return std::nullopt;
  const size_t colon = text.find(':', *after_key);
  if (colon == std::string_view::npos) return std::nullopt;
  // Where the value starts, after white space.
  const std::string_view rest = util::trim_unicode(text.substr(colon + 1));
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  const auto start = static_cast<size_t>(rest.data() - text.data());
  std::string value;
  for (size_t i = start + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') break;
    if (c == '\\') {
      if (++i == text.size()) break;
      value += unescape_string_char(text[i]);
    } else {
      value += c;
    }
  }
  const std::string_view trimmed = util::trim_unicode(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> extract_list_field(std::string_view text, std::string_view key) {
  std::vector<std::string> items;
  const auto after_key = after_quoted_key(text, key);
  if (!after_key) return items;
  const size_t open = text.find('[', *after_key);
  if (open == std::string_view::npos) return items;
  const size_t close = text.find(']', open + 1);
  const std::string_view region =
      text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  bool inside = false;
  std::string item;
  for (size_t i = 0; i < region.size(); ++i) {
    const char c = region[i];
    if (!inside) {
      if (c == '"') {
        inside = true;
        item.clear();
      }
    } else if (c == '\\') {
      if (++i < region.size()) item += unescape_list_char(region[i]);
    } else if (c == '"') {
      inside = false;
      if (const std::string_view trimmed = util::trim_unicode(item); !trimmed.empty())
        items.emplace_back(trimmed);
    } else {
      item += c;
    }
  }
  return items;
}

void dedupe_items(std::vector<std::string>& items) {
  std::unordered_set<std::string> keys;
  std::vector<std::string> kept;
  for (auto& item : items) {
    std::string key = util::to_lower_unicode(util::trim_unicode(item));
    if (!key.empty() && keys.insert(std::move(key)).second) kept.push_back(std::move(item));
  }
  items = std::move(kept);
}

void normalize_summary(Summary& summary) {
  dedupe_items(summary.key_points);
  dedupe_items(summary.follow_ups);
  summary.people = merge_people(summary.people);
  summary.summary = lay_out_summary(summary.summary);
}

}  // namespace zaltrin::summarize
