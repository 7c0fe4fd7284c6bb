#pragma once
// The key-sentence pre-selection as first written (tests/compress/whole_matrix.cpp), for comparison.
#include <string>
#include <string_view>

namespace zaltrin::compress::reference {

std::string compress_with_whole_matrix(std::string_view text, std::string_view language);

}  // namespace zaltrin::compress::reference
