/*
 * Builds candidate file names by string work alone, without looking at the disk. Both rewriting
 * functions pass the name through utf8_lossy before replacing characters, and the list puts the
 * untouched name ahead of their results. Numbering is a separate step that works on whichever form
 * the caller settled on.
 */
#include "storage/copies/copy_names.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/unicode_text.h"

namespace zaltrin::storage {

std::vector<std::string> names_a_folder_may_take(std::string_view name) {
  std::vector<std::string> forms{std::string(name)};
  for (std::string form : {name_in_full_width_forms(name), name_in_plain_letters(name)}) {
    // A name neither function alters, such as REC001.wav, yields one entry; a:b yields three.
    if (std::ranges::find(forms, form) == forms.end()) forms.push_back(std::move(form));
  }
  return forms;
}

std::string name_in_plain_letters(std::string_view name) {
  std::string plain;
  const std::string text = util::utf8_lossy(name);
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Skips the continuation bytes (10xxxxxx), so a two-byte é becomes one underscore, not two.
    if (byte >= 0x80) {
      while (at + 1 < text.size() && (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80) ++at;
      plain += '_';
    } else if (byte < 0x20 || byte == 0x7F ||
               std::string_view(R"("*:<>?\|)").find(text[at]) != std::string_view::npos) {
      plain += '_';
    } else {
      plain += text[at];
    }
  }
  return plain;
}

std::string name_in_full_width_forms(std::string_view name) {
  std::string taken;
  for (const char c : util::utf8_lossy(name)) {
    switch (c) {
      case '"':
        taken += "\uFF02";
        break;
      case '*':
        taken += "\uFF0A";
        break;
      case ':':
        taken += "\uFF1A";
        break;
      case '<':
        taken += "\uFF1C";
        break;
      case '>':
        taken += "\uFF1E";
        break;
      case '?':
        taken += "\uFF1F";
        break;
      case '\\':
        taken += "\uFF3C";
        break;
      case '|':
        taken += "\uFF5C";
        break;
      default:
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would pass
        // for control characters and break multi-byte letters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          taken += "\uFFFD";
        else
          taken += c;
    }
  }
  return taken;
}

std::string numbered_name(std::string_view file_name, uint64_t n) {
  const size_t dot = file_name.rfind('.');
  // A leading dot starts no extension: .wav becomes .wav (2), while a.tar.gz becomes a.tar (2).gz.
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", file_name, n);
  return fmt::format("{} ({}).{}", file_name.substr(0, dot), n, file_name.substr(dot + 1));
}

}  // namespace zaltrin::storage
