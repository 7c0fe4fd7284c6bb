#include "export/naming.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "util/files.h"
#include "util/unicode_text.h"

namespace zaltrin::exports {
namespace {

constexpr std::string_view NAME_WITHOUT_FILE = "audio";
constexpr std::string_view FORBIDDEN_IN_NAMES = "\"*/:<>?\\|";
constexpr int64_t MS_PER_DAY = 86'400'000;
constexpr std::string_view DATE_TOKEN = "{date}";
constexpr std::string_view NAME_TOKEN = "{name}";

// The path's components as a reader of paths sees them: empty ones (repeated or trailing "/") and "."
// dropped.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") components.push_back(piece);
    start = end + 1;
  }
  return components;
}

std::string_view without_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

std::string replace_all(std::string text, std::string_view token, std::string_view value) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian date of a day number (days since 1970-01-01), exact for every 64-bit day
// number of a millisecond time (the standard calendar types stop at year 32767).
CivilDate civil_from_days(int64_t days) {
  days += 719'468;  // from 0000-03-01, so that the leap day ends each 400-year era's year
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const int64_t day_of_era = days - era * 146'097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month =
      static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

int64_t floor_div(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// The template filled in and cleaned, without the length rule.
std::string file_name_with(std::string_view filename_template, std::string_view date, std::string_view name,
                           std::string_view format) {
  std::string filled = replace_all(std::string(filename_template), DATE_TOKEN, date);
  filled = replace_all(std::move(filled), NAME_TOKEN, name);
  for (char& c : filled) {
    if (FORBIDDEN_IN_NAMES.find(c) != std::string_view::npos) c = '_';
  }
  std::string base(util::trim_unicode(filled));
  if (base.empty()) base = fmt::format("{}_{}", date, name);
  return fmt::format("{}.{}", base, format);
}

size_t occurrences(std::string_view text, std::string_view token) {
  size_t count = 0;
  for (size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, at + token.size()))
    ++count;
  return count;
}

// A file name too long even without the recording's name (a long template): its base cut to fit.
std::string with_base_cut(std::string_view file, std::string_view format) {
  const std::string_view base = file.substr(0, file.size() - format.size() - 1);
  return fmt::format("{}.{}", util::prefix_within_bytes(base, util::FILE_NAME_MAX_BYTES - format.size() - 1),
                     format);
}

}  // namespace

std::string recording_name(std::string_view source_path) {
  const auto components = path_components(source_path);
  if (components.empty() || components.back() == "..") return std::string(NAME_WITHOUT_FILE);
  return util::utf8_lossy(without_extension(components.back()));
}

std::string recording_name(const storage::Job& job) {
  return recording_name(job.source_name ? std::string_view(*job.source_name)
                                        : std::string_view(job.source_path));
}

std::string export_date(int64_t created_at_ms) {
  const CivilDate date = civil_from_days(floor_div(created_at_ms, MS_PER_DAY));
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string export_file_name(std::string_view filename_template, std::string_view date, std::string_view name,
                             std::string_view format) {
  // Each byte cut from the name shortens the file name by as many bytes as the name is used (the
  // fallback uses it once).
  const size_t uses = std::max<size_t>(1, occurrences(filename_template, NAME_TOKEN));
  std::string_view kept = name;
  for (;;) {
    std::string file = file_name_with(filename_template, date, kept, format);
    if (file.size() <= util::FILE_NAME_MAX_BYTES) return file;
    if (kept.empty()) return with_base_cut(file, format);
    const size_t excess = file.size() - util::FILE_NAME_MAX_BYTES;
    kept = util::prefix_within_bytes(kept, kept.size() - std::min(kept.size(), (excess + uses - 1) / uses));
  }
}

}  // namespace zaltrin::exports
