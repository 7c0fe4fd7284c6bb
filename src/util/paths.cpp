/*
 * Answers questions about paths and converts them to and from the text form used by the page. The
 * comparison of folders works on normalised text alone, while the existence and type checks ask
 * the file system. path_text and path_of_text belong together: the first escapes the bytes of a
 * path that is not UTF-8, and the second undoes this only when the decoded bytes are again not
 * UTF-8. A change to the escaping in one needs the matching change in the other.
 */
#include "util/paths.h"

#include <sys/stat.h>

#include <cerrno>

#include "util/unicode_text.h"

namespace zaltrin::util {

std::filesystem::path normal_absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  // Making a path absolute can fail when the working folder cannot be read; the path is then
  // normalised as given and may stay relative.
  if (ec) absolute = path;
  auto normal = absolute.lexically_normal();
  // "a/b/" and "a/b" name the same folder.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    // "/a/b/" has an empty file name, and its parent path is "/a/b". The root is excluded above
    // because it has no shorter form.
    normal = normal.parent_path();
  }
  return normal;
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  // lstat looks at the link itself where stat would follow it, so a link to a regular file gives
  // false.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_plain_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exchange_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Walks both paths in step. For "/a/b/c" in "/a/b" the folder runs out with "c" left over, which
// means inside. "/a/bc" fails at "bc" against "b", though a plain text prefix test would accept
// it.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (folder.empty() || path.empty()) return false;
  const auto inner = normal_absolute_path(path);
  const auto outer = normal_absolute_path(folder);
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++a, ++b) {
    if (b->empty()) continue;  // the empty last element of a path ending in a separator
    if (a == inner.end() || *a != *b) return false;
  }
  // At least one more non-empty component inside the folder.
  for (; a != inner.end(); ++a) {
    if (!a->empty()) return true;
  }
  // Nothing was left over, so both name the same folder, which does not count as inside.
  return false;
}

namespace {

constexpr std::string_view FILE_URI = "file://";
constexpr std::string_view HEX = "0123456789ABCDEF";

bool kept_in_uri(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string path_text(std::string_view path) {
  if (is_valid_utf8(path)) return std::string(path);
  std::string text(FILE_URI);
  for (const char c : path) {
    if (kept_in_uri(c)) {
      text.push_back(c);
    } else {
      // char may be signed, and a negative value would give a negative index into HEX. As
      // unsigned, byte 0xC8 becomes "%C8".
      const auto byte = static_cast<unsigned char>(c);
      text.push_back('%');
      text.push_back(HEX[byte >> 4]);
      text.push_back(HEX[byte & 0xf]);
    }
  }
  return text;
}

std::string path_of_text(std::string_view text) {
  // The third slash is required, so only the URI of an absolute path is decoded; other text is
  // taken literally.
  if (!text.starts_with(FILE_URI) || !text.substr(FILE_URI.size()).starts_with('/')) return std::string(text);
  std::string path;
  for (size_t i = FILE_URI.size(); i < text.size(); ++i) {
    if (text[i] != '%') {
      path.push_back(text[i]);
      continue;
    }
    // The length test comes before either digit is read. A cut-off or malformed escape makes the
    // whole text count as a literal path, not just that part.
    const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    // %00 is refused too, since a NUL would end the path early in system calls.
    if (low < 0 || (high == 0 && low == 0)) return std::string(text);
    path.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  // Only a path that path_text writes so: any other text is a path of its own.
  return is_valid_utf8(path) ? std::string(text) : path;
}

}  // namespace zaltrin::util
