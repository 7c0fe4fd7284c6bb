#pragma once
// A stream of bytes to install: an open file of a folder pack, or an entry of a ZIP pack decompressing
// as it is read.
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace zaltrin::pack {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to buffer.size() bytes; 0 at the end; the error's text (an archive's integrity check included).
  [[nodiscard]] virtual std::expected<size_t, std::string> read(std::span<char> buffer) = 0;
};

}  // namespace zaltrin::pack
