#pragma once
// Reading the 16-bit PCM WAV files that the application hands to its engine programs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zaltrin::engines {

struct Wave {
  int32_t sample_rate = 0;
  std::vector<float> samples;  // one channel, in [-1, 1)
};

// A RIFF/WAVE file with 16-bit integer PCM; several channels are mixed down to one. Any other
// form, a short or damaged file, or a file that cannot be opened is an error with the reason.
[[nodiscard]] std::expected<Wave, std::string> read_wave(const std::filesystem::path& path);

}  // namespace zaltrin::engines
