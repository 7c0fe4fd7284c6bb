/*
 * Finds the moment a recording was made by trying the file's own text first and its modification
 * time second. One read fills a fixed buffer, the chunk name is searched in it, and the two text
 * fields behind it are joined with a space and handed to the same parser that the header offers to
 * others. A step that fails gives none, which moves the lookup on to the second source. The
 * back-fill hands this lookup to the shared column filler, which calls it with each job's path.
 */
#include "worker/import/recorded_at.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/regular_file.h"
#include "util/unicode_text.h"
#include "worker/upkeep/job_files_backfill.h"

namespace zaltrin::worker {
namespace {

constexpr size_t HEAD_BYTES = 65536;
// Offsets count from the first byte of the chunk's name: 8 bytes of name and size, then text
// fields of 256, 32 and 32 bytes, make 328.
constexpr size_t DATE_OFFSET = 328;
constexpr size_t DATE_BYTES = 10;
constexpr size_t TIME_OFFSET = 338;
constexpr size_t TIME_BYTES = 8;
// The end of the time field, 338 + 8.
constexpr size_t BEXT_NEEDED = 346;

// Reads an unsigned decimal of min_digits to max_digits digits at pos.
std::optional<int> read_number(std::string_view text, size_t& pos, size_t min_digits, size_t max_digits) {
  int value = 0;
  size_t digits = 0;
  // Stops at max_digits, so a longer number fails at the separator after it: "12024-" gives 1202,
  // then '4' is not '-'. At most four digits are asked for, so value cannot overflow.
  while (pos < text.size() && digits < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits < min_digits) return std::nullopt;
  return value;
}

bool read_char(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, or the index leaves the table.
  return month == 2 && is_leap(year) ? 29 : DAYS[static_cast<size_t>(month - 1)];
}

std::optional<std::string> trimmed_field(const std::vector<char>& buffer, size_t at, size_t length) {
  const std::string_view raw(buffer.data() + at, length);
  if (!util::is_valid_utf8(raw)) return std::nullopt;
  return std::string(util::trim_unicode(raw));
}

std::optional<int64_t> bext_time_ms(const std::vector<char>& buffer, size_t n) {
  const std::string_view head(buffer.data(), n);
  const size_t at = head.find("bext");
  // Measured against the bytes read, not the buffer: with n = 1000 a chunk at 654 still fits, one
  // at 655 does not. This also keeps both fields inside the buffer.
  if (at == std::string_view::npos || at + BEXT_NEEDED > n) return std::nullopt;
  auto date = trimmed_field(buffer, at + DATE_OFFSET, DATE_BYTES);
  auto time = trimmed_field(buffer, at + TIME_OFFSET, TIME_BYTES);
  if (!date || !time) return std::nullopt;
  return local_date_time_ms(*date + " " + *time);
}

// The bext time of a regular file's first bytes, read at once; none for anything else.
std::optional<int64_t> bext_time_of_file(const std::string& path) {
  auto file = platform::open_regular_file(path);
  if (!file) return std::nullopt;
  std::vector<char> buffer(HEAD_BYTES, 0);
  ssize_t got;
  // A signal can interrupt the read before any byte arrives; only then is it tried again.
  do got = ::read(file->fd.get(), buffer.data(), buffer.size());
  while (got < 0 && errno == EINTR);
  if (got <= 0) return std::nullopt;
  return bext_time_ms(buffer, static_cast<size_t>(got));
}

std::optional<int64_t> modified_time_ms(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

}  // namespace

std::optional<int64_t> local_date_time_ms(std::string_view text) {
  size_t pos = 0;
  const auto year = read_number(text, pos, 1, 4);
  if (!year || !read_char(text, pos, '-')) return std::nullopt;
  const auto month = read_number(text, pos, 1, 2);
  if (!month || !read_char(text, pos, '-')) return std::nullopt;
  const auto day = read_number(text, pos, 1, 2);
  if (!day || !read_char(text, pos, ' ')) return std::nullopt;
  const auto hour = read_number(text, pos, 1, 2);
  if (!hour || !read_char(text, pos, ':')) return std::nullopt;
  const auto minute = read_number(text, pos, 1, 2);
  if (!minute || !read_char(text, pos, ':')) return std::nullopt;
  const auto second = read_number(text, pos, 1, 2);
  if (!second || pos != text.size()) return std::nullopt;
  // The month is checked before days_in_month uses it as an index. Second 60 is let through for
  // leap seconds, and mktime carries it into the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::tm local{};
  local.tm_year = *year - 1900;
  local.tm_mon = *month - 1;
  local.tm_mday = *day;
  local.tm_hour = *hour;
  local.tm_min = *minute;
  local.tm_sec = *second;
  local.tm_isdst = -1;  // the zone's rules decide whether daylight saving applies
  // mktime answers -1 both on failure and for the second before 1970 began in UTC, so errno,
  // cleared here, tells the two apart.
  errno = 0;
  const std::time_t instant = std::mktime(&local);
  if (instant == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(instant) * 1000;
}

std::optional<int64_t> recording_time_ms(std::string_view path_text) {
  const std::string path(path_text);
  if (auto time = bext_time_of_file(path)) return time;
  return modified_time_ms(path);
}

void backfill_recorded_at(core::AppHandle& app, const std::function<void()>& before_reading) {
  backfill_job_column(app, {"recorded_at", recording_time_ms}, before_reading);
}

}  // namespace zaltrin::worker
