#pragma once
// Unpacking a tar archive from outside without letting it reach past its folder: the rules that every
// downloaded archive of the program (the GigaAM model, update packages) is unpacked by.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zaltrin::download {

enum class TarCompression { Bzip2, Xz };

// Streams the tar archive open on fd (read from where it stands) into folder, which exists and whose
// path has no links on the way (fs::canonical). Only plain files and folders are unpacked, each strictly
// below folder: an entry whose name is absolute or has a ".." component, a link, a device or a FIFO fails
// the whole unpacking with a text naming the entry, and so does the entry that would take the unpacked
// total past max_bytes. No owner and no set-id or sticky bit is restored; permission bits are kept.
// What was written before a failure stays: callers unpack into a folder of their own.
[[nodiscard]] std::expected<void, std::string> unpack_tar(int fd, TarCompression compression,
                                                          const std::filesystem::path& folder,
                                                          uint64_t max_bytes);

}  // namespace zaltrin::download
