/*
 * Loads the whole file into memory and walks its RIFF chunks up to the first data chunk, whose
 * samples it averages into one float channel. The fmt chunk has to come earlier, because its
 * channel count is needed to cut the data into frames. Chunks of other kinds are stepped over by
 * their declared size.
 */
#include "common/wave.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace zaltrin::engines {
namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

// Little-endian on every host. The caller makes sure that at + 1 is inside bytes. The uint8_t
// casts keep a byte of 0x80 or more from being sign-extended into the upper half.
uint16_t u16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t u32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(u16(bytes, at)) | static_cast<uint32_t>(u16(bytes, at + 2)) << 16;
}

struct Format {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
};

// The caller has already checked that size bytes from at lie within the file, so requiring 16 here
// covers every read below.
std::expected<Format, std::string> read_format(const std::string& bytes, size_t at, uint32_t size) {
  if (size < 16) return std::unexpected("fmt chunk too short");
  const uint16_t tag = u16(bytes, at);
  Format format{u16(bytes, at + 2), u32(bytes, at + 4)};
  const uint16_t bits = u16(bytes, at + 14);
  if ((tag != FORMAT_PCM && tag != FORMAT_EXTENSIBLE) || bits != 16) {
    return std::unexpected(fmt::format("not 16-bit PCM (format {}, {} bits)", tag, bits));
  }
  if (format.channels == 0 || format.sample_rate == 0) return std::unexpected("no channels or sample rate");
  return format;
}

}  // namespace

std::expected<Wave, std::string> read_wave(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("{} is not a usable WAV file: {}", path.string(), why));
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return fail("no RIFF/WAVE header");
  }
  std::optional<Format> format;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = u32(bytes, at + 4);
    const size_t body = at + 8;
    if (id == "fmt ") {
      if (body + size > bytes.size()) return fail("truncated fmt chunk");
      auto read = read_format(bytes, body, size);
      if (!read) return fail(read.error());
      format = *read;
    } else if (id == "data") {
      if (!format) return fail("data before fmt chunk");
      // A declared size that runs past the end of the file is cut to the bytes present.
      const size_t available = std::min<size_t>(size, bytes.size() - body);
      // Whole frames only: 10 bytes of stereo give 10 / 4 = 2 frames, and the last 2 bytes are
      // dropped.
      const size_t frames = available / (2u * format->channels);
      Wave wave{static_cast<int32_t>(format->sample_rate), std::vector<float>(frames)};
      for (size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (size_t c = 0; c < format->channels; ++c) {
          // In stereo, 16384 and -32768 become 0.5 and -1.0, and their mean is -0.25.
          sum += static_cast<int16_t>(u16(bytes, body + (f * format->channels + c) * 2)) / 32768.0f;
        }
        wave.samples[f] = sum / static_cast<float>(format->channels);
      }
      return wave;
    }
    // RIFF pads chunks to an even length without counting the pad byte: after a 5-byte chunk the
    // next header starts 6 bytes on.
    at = body + size + (size & 1u);
  }
  return fail("no data chunk");
}

}  // namespace zaltrin::engines
