#pragma once
// Path texts as the import and the copy into the storage folder see them: the display name of a path,
// the extended-length form of a path and a rename through that form.
//
// On Linux there is no length-limited path syntax to escape: the extended-length form of a path is the
// path itself, and a name that is too long fails with ENAMETOOLONG ("File name too long (os error 36)").
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zaltrin::storage {

// The last normal component of the path ('/' and '\' both separate; trailing separators and "."
// components are passed over), as text with U+FFFD in place of bytes that are not UTF-8. A path
// without a file name (empty, a root, a bare drive such as "C:", or ending in "..") gives the whole
// text, converted the same way.
std::string file_name_text(std::string_view path);

// The file name as file_name_text finds it, or none when the path has no file name. Bytes are kept as
// they are.
[[nodiscard]] std::optional<std::string_view> file_name_of(std::string_view path);

// The form of a path that file functions accept at any length: on Linux the path unchanged.
std::string extended_length_path(std::string_view path);

// Renames from to to, replacing an existing file of that name; the system's error number on failure.
[[nodiscard]] std::expected<void, int> rename_long_path(std::string_view from, std::string_view to);

}  // namespace zaltrin::storage
