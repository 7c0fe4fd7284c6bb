#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zaltrin::util {

// Whether something exists at path; any error reads as no.
bool path_exists(const std::filesystem::path& path);

// A regular file, or a folder, at path itself: a link to one does not count. Any error reads as no.
bool is_plain_file(const std::filesystem::path& path);
bool is_plain_folder(const std::filesystem::path& path);

// The path made absolute (against the working folder) and lexically normal: ".", ".." and repeated or
// trailing slashes resolved by its text alone, nothing on the disk looked at ("/a/../b/" is "/b").
std::filesystem::path normal_absolute_path(const std::filesystem::path& path);

// True when path lies inside folder at any depth (and is not the folder itself). Both are made
// absolute and lexically normal ("a/../b" is "b") and compared component by component, case-sensitively,
// so neither a different letter case nor ".." can lead outside the folder. An empty folder contains
// nothing.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The text by which the page knows a path, one for each path: the path itself when it is UTF-8; else
// (an old card's CP1251 name) a file URI of its bytes, "file://" and the path with each byte but ASCII
// letters, digits, "-._~/" written %XX. The path's text with what is not UTF-8 replaced would do for
// showing it, but two names can read alike so ("Иван.wav" and "Петр.wav" in CP1251 both "����.wav").
std::string path_text(std::string_view path);

// The path that a text from the page names: the bytes of a file URI that path_text made for a path that
// is not UTF-8, else the text itself.
std::string path_of_text(std::string_view text);

// Whether renameat2's RENAME_EXCHANGE failed with this errno value only because the file system cannot
// exchange two entries (the caller then falls back to plain renames).
bool exchange_unsupported(int error);

}  // namespace zaltrin::util
