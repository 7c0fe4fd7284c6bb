#pragma once
// The names a copy in the storage folder may bear: the source's own, the forms of it that a file system
// refusing some characters takes, and the numbered names of a clash.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::storage {

// The names a copy may bear, in the order they are tried: the source's own, then the forms a file system
// that refuses it may take (FAT, exFAT, NTFS and SMB shares refuse some characters; some FUSE drivers take
// only ASCII): name_in_full_width_forms, then name_in_plain_letters. Each form once.
std::vector<std::string> names_a_folder_may_take(std::string_view name);

// Each character that FAT, exFAT, NTFS and SMB shares refuse (the double quote, * : < > ? |, the backslash)
// as its full-width form (：？＊ …), which reads the same; a control character, or a byte that is not
// UTF-8, as U+FFFD.
std::string name_in_full_width_forms(std::string_view name);

// Printable ASCII alone: each character that is not, or that those file systems refuse, as "_".
std::string name_in_plain_letters(std::string_view name);

// The name tried for the n-th clash (n >= 2): "stem (n).ext", or "stem (n)" without an extension.
std::string numbered_name(std::string_view file_name, uint64_t n);

}  // namespace zaltrin::storage
